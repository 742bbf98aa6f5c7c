# The browser build: the libraries come from the prefix that scripts/web-deps.sh fills, as
# targets of the same names the desktop build finds through pkg-config and CMake.
set(SPRITE_WEB_DEPS "" CACHE PATH "Prefix holding the libraries built for WebAssembly")
set(SPRITE_WEB_HWY_INCLUDE "" CACHE PATH "Folder whose hwy/ holds Highway's headers")
if(NOT EXISTS "${SPRITE_WEB_DEPS}/lib/libSDL2.a")
    message(FATAL_ERROR "SPRITE_WEB_DEPS must name the prefix of scripts/web-deps.sh")
endif()

function(sprite_web_library name include)
    add_library(${name} INTERFACE IMPORTED)
    set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${include}")
    list(TRANSFORM ARGN PREPEND "${SPRITE_WEB_DEPS}/lib/")
    set_target_properties(${name} PROPERTIES INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()
sprite_web_library(PkgConfig::SDL2 "${SPRITE_WEB_DEPS}/include/SDL2" libSDL2.a)
# Ahead of the compiler's own SDL 1 headers, which system folders would come after.
set_target_properties(PkgConfig::SDL2 PROPERTIES IMPORTED_NO_SYSTEM ON)
sprite_web_library(PkgConfig::OPENMPT "${SPRITE_WEB_DEPS}/include" libopenmpt.a libz.a)
sprite_web_library(PNG::PNG "${SPRITE_WEB_DEPS}/include" libpng16.a libz.a)
sprite_web_library(JPEG::JPEG "${SPRITE_WEB_DEPS}/include" libjpeg.a)
# The prefix lies in the builder's home, reached through a link or not: its headers' file names
# are written without it, so that the page is the same bytes in any home.
get_filename_component(sprite_web_deps_real "${SPRITE_WEB_DEPS}" REALPATH)
add_compile_options(-ffile-prefix-map=${SPRITE_WEB_DEPS}=web-deps
    -ffile-prefix-map=${sprite_web_deps_real}=web-deps)
set(HWY_INCLUDE_DIRS "${SPRITE_WEB_HWY_INCLUDE}")
include_directories(${HWY_INCLUDE_DIRS})
find_package(Threads REQUIRED)

# Highway's WebAssembly target is SIMD128, which every current browser runs; bulk memory makes
# a copy one instruction instead of a call out to JavaScript for every row.
add_compile_options(-msimd128 -mbulk-memory)
add_link_options(-mbulk-memory)
# libopenmpt catches its own exceptions while it tells a module from other files; without this
# the first throw ends the page.
add_link_options(-fexceptions)
set(sprite_host_libs PkgConfig::SDL2)

# The page's program: the shipped data preloaded at the root, where the demo looks for it; the
# page starts it on a click (callMain), writes a visitor's own files beside it first (FS), and
# learns its end through onExit. Every file of the page in `folder` is rebuilt from its sources
# whenever one of them changes, not only when the program relinks.
file(GLOB sprite_web_assets CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/*)
file(GLOB sprite_web_scripts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*.js)
set(sprite_web_fflate ${CMAKE_SOURCE_DIR}/web/node_modules/fflate/umd/index.js)
if(NOT EXISTS ${sprite_web_fflate})
    message(FATAL_ERROR "no ${sprite_web_fflate}: run npm ci in web/ (scripts/web-build.sh does)")
endif()
function(sprite_web_page target folder)
    set_target_properties(${target} PROPERTIES SUFFIX ".js" OUTPUT_NAME sprite
        RUNTIME_OUTPUT_DIRECTORY ${folder})
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/web/page_data.cpp)
    target_link_options(${target} PRIVATE
        "SHELL:--preload-file ${CMAKE_SOURCE_DIR}/assets@/"
        -sENVIRONMENT=web -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB
        -sEXPORTED_RUNTIME_METHODS=callMain,FS
        # SDL's audio calls two of the compiler's JavaScript helpers without asking for them;
        # their names start with "$", which the build's shells would take, so they go in a file.
        "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${CMAKE_BINARY_DIR}/web_library_functions.json")
    file(WRITE ${CMAKE_BINARY_DIR}/web_library_functions.json
        "[\"$autoResumeAudioContext\", \"$dynCall\"]\n")
    # The folder itself changes only when a file is added or taken away; an edited one counts
    # by its own time.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/assets
        ${sprite_web_assets})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DPAGE=${folder} -P ${CMAKE_SOURCE_DIR}/cmake/web-stable-id.cmake)
    # The page names its version; the notices of the libraries it contains go with it.
    configure_file(${CMAKE_SOURCE_DIR}/web/index.html ${CMAKE_BINARY_DIR}/web/index.html @ONLY)
    add_custom_command(OUTPUT ${folder}/index.html ${folder}/NOTICES.txt
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/web/index.html
            ${CMAKE_SOURCE_DIR}/web/NOTICES.txt ${folder}
        COMMAND ${CMAKE_COMMAND} -E touch ${folder}/index.html ${folder}/NOTICES.txt
        DEPENDS ${CMAKE_BINARY_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/NOTICES.txt
        VERBATIM)
    # The page's script, its modules as they are, and the zip library it uses, which npm ci
    # puts in web/node_modules at the version web/package-lock.json names.
    set(scripts)
    foreach(script ${sprite_web_scripts})
        get_filename_component(name ${script} NAME)
        list(APPEND scripts ${folder}/${name})
    endforeach()
    add_custom_command(OUTPUT ${scripts} ${folder}/fflate.js
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${CMAKE_COMMAND} -DPAGE=${folder} "-DSCRIPTS=${sprite_web_scripts}"
            -DFFLATE=${sprite_web_fflate} -P ${CMAKE_SOURCE_DIR}/cmake/web-scripts.cmake
        DEPENDS ${sprite_web_scripts} ${sprite_web_fflate} ${CMAKE_SOURCE_DIR}/cmake/web-scripts.cmake
        VERBATIM)
    add_custom_target(${target}_files DEPENDS ${folder}/index.html ${folder}/NOTICES.txt
        ${scripts} ${folder}/fflate.js)
    add_dependencies(${target} ${target}_files)
endfunction()

# The page a visitor loads, and the zip of it that a person uploads to a static host:
# build-web/sprite-web-<version>.zip, the same bytes from the same sources. The target
# sprite_zip builds both.
set(SPRITE_WEB_ZIP_DIR "${CMAKE_BINARY_DIR}" CACHE PATH "Folder of the page's zip")
function(sprite_web_shipped_page target)
    get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT folder)
        set(folder ${CMAKE_BINARY_DIR}/page)
    endif()
    sprite_web_page(${target} ${folder})
    set(version "${PROJECT_VERSION}")
    if(NOT version)
        set(version 1.2.0)
    endif()
    set(zip ${SPRITE_WEB_ZIP_DIR}/sprite-web-${version}.zip)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_custom_command(OUTPUT ${zip}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/web-zip.py ${folder} ${zip}
            sprite-web-${version}
        DEPENDS ${target} ${CMAKE_BINARY_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/NOTICES.txt
            ${sprite_web_scripts} ${sprite_web_fflate} ${CMAKE_SOURCE_DIR}/scripts/web-zip.py
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        VERBATIM)
    add_custom_target(${target}_zip ALL DEPENDS ${zip})
endfunction()

# The same page with what its tests measure and listen to: frame counts and cost, the frame's
# floor, the mixed sound's loudness and pitch. Never shipped; built only when asked for.
set(SPRITE_WEB_TEST_PAGE_DIR "${CMAKE_BINARY_DIR}/test-page" CACHE PATH
    "Folder of the page's test build")
function(sprite_web_test_page target)
    add_executable(${target} EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/demo/main.cpp
        ${CMAKE_SOURCE_DIR}/tests/web/page_probes.cpp ${CMAKE_SOURCE_DIR}/bench/web_floor.cpp)
    target_link_libraries(${target} PRIVATE demo)
    sprite_web_page(${target} ${SPRITE_WEB_TEST_PAGE_DIR})
    # Function names for profiles of the frame (tests/web/profile.mjs).
    target_link_options(${target} PRIVATE --profiling-funcs)
endfunction()

# The vector kernels' tests, which compare every target with the scalar loops, built for
# WebAssembly too and run under Node: its SIMD128 code runs nowhere else in the test suite.
function(sprite_web_vector_tests)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(test platform/ddraw_vector_test platform/presentation_scale_test
            platform/presentation_update_test display/pixel_import_test)
        get_filename_component(name ${test} NAME)
        get_filename_component(folder ${test} DIRECTORY)
        file(GLOB helpers ${CMAKE_SOURCE_DIR}/tests/${folder}/*_fixture.cpp)
        add_executable(web_${name} ${CMAKE_SOURCE_DIR}/tests/${test}.cpp ${helpers})
        target_include_directories(web_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests
            ${CMAKE_SOURCE_DIR}/tests/${folder})
        target_link_libraries(web_${name} PRIVATE display platform_modules gmock gtest gtest_main)
        target_link_options(web_${name} PRIVATE
            -sENVIRONMENT=node -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1 -sNODERAWFS=1)
        set_target_properties(web_${name} PROPERTIES SUFFIX ".js")
        add_test(NAME web_${name} COMMAND node $<TARGET_FILE:web_${name}>)
    endforeach()
endfunction()
