cmake_minimum_required(VERSION 3.21)
# Puts the page's scripts in PAGE: SCRIPTS (a ;-list) as they are, FFLATE as fflate.js, and
# takes away any other script there but the program's own sprite.js, so that a module gone from
# web/ leaves no copy behind.
file(GLOB present ${PAGE}/*.js)
set(keep ${PAGE}/fflate.js)
set(program ${PAGE}/sprite.js)
foreach(script ${SCRIPTS})
    get_filename_component(name ${script} NAME)
    list(APPEND keep ${PAGE}/${name})
endforeach()
foreach(file ${present})
    if(NOT file IN_LIST keep AND NOT file STREQUAL program)
        file(REMOVE ${file})
    endif()
endforeach()
file(COPY ${SCRIPTS} DESTINATION ${PAGE})
file(COPY_FILE ${FFLATE} ${PAGE}/fflate.js)
file(TOUCH ${keep})
