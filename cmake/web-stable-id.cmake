# cmake -DPAGE=<folder> -P web-stable-id.cmake
# Emscripten 3.1.6's file packager gives the data package a random id, read only by its
# optional preload cache, which the page does not use, and names the package by the build's
# full path of sprite.data, only ever as a name. An id made from the data's own hash and the
# bare file name take their places, so that every build of the same page is the same.
file(SHA256 ${PAGE}/sprite.data hash)
string(REGEX REPLACE "^(........)(....)(....)(....)(............).*$" "\\1-\\2-\\3-\\4-\\5" id ${hash})
set(x "[0-9a-f]")
set(uuid "${x}${x}${x}${x}${x}${x}${x}${x}-${x}${x}${x}${x}-${x}${x}${x}${x}-${x}${x}${x}${x}-")
set(uuid "${uuid}${x}${x}${x}${x}${x}${x}${x}${x}${x}${x}${x}${x}")
file(READ ${PAGE}/sprite.js script)
string(REGEX MATCH "package_uuid[\"' ]*:[\"' ]*${uuid}" found "${script}")
if(NOT found)
    message(FATAL_ERROR "no package id found in ${PAGE}/sprite.js")
endif()
string(REGEX REPLACE "${uuid}$" "${id}" stable_found "${found}")
string(REPLACE "${found}" "${stable_found}" script "${script}")
string(REPLACE "\"${PAGE}/sprite.data\"" "\"sprite.data\"" script "${script}")
string(REPLACE "\"datafile_${PAGE}/sprite.data\"" "\"datafile_sprite.data\"" script "${script}")
file(WRITE ${PAGE}/sprite.js "${script}")
