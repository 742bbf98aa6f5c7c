# cmake -DPAGE=<folder> -P web-stable-id.cmake
# Emscripten 3.1.6's file packager gives the data package a random id, read only by its
# optional preload cache, which the page does not use; an id made from the data's own hash
# takes its place, so that every build of the same page is the same.
file(SHA256 ${PAGE}/sprite.data hash)
string(REGEX REPLACE "^(........)(....)(....)(....)(............).*$" "\\1-\\2-\\3-\\4-\\5" id ${hash})
file(READ ${PAGE}/sprite.js script)
string(REGEX REPLACE "\"package_uuid\": \"[0-9a-f-]+\"" "\"package_uuid\": \"${id}\"" stable "${script}")
if(stable STREQUAL script AND NOT script MATCHES "\"package_uuid\": \"${id}\"")
    message(FATAL_ERROR "no package id found in ${PAGE}/sprite.js")
endif()
file(WRITE ${PAGE}/sprite.js "${stable}")
