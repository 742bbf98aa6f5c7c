# The Windows build (cmake/x86_64-w64-mingw32.cmake): the libraries come from the prefix that
# scripts/windows-deps.sh fills, static, as targets of the same names the desktop build finds.
if(NOT EXISTS "${SPRITE_WINDOWS_DEPS}/lib/libSDL2.a")
    message(FATAL_ERROR "SPRITE_WINDOWS_DEPS must name the prefix of scripts/windows-deps.sh")
endif()
# CMake's Windows platform puts import libraries first; zlib comes as both, and every program
# must carry its libraries inside.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)

find_package(PkgConfig REQUIRED)
# sdl2.pc makes every program a window program with SDL's main in place of its own
# (-Dmain=SDL_main -lSDL2main -mwindows): the demo has its own main and says itself that it is
# a window program; the tests are console programs.
pkg_check_modules(SDL2_PC REQUIRED sdl2)
set(sdl2_libraries ${SDL2_PC_STATIC_LIBRARIES})
list(REMOVE_ITEM sdl2_libraries SDL2main mingw32)
list(TRANSFORM sdl2_libraries REPLACE "^SDL2$" "${SPRITE_WINDOWS_DEPS}/lib/libSDL2.a")
add_library(PkgConfig::SDL2 INTERFACE IMPORTED)
set_target_properties(PkgConfig::SDL2 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${SPRITE_WINDOWS_DEPS}/include/SDL2"
    INTERFACE_COMPILE_DEFINITIONS SDL_MAIN_HANDLED
    INTERFACE_LINK_LIBRARIES "${sdl2_libraries}")
pkg_check_modules(OPENMPT REQUIRED IMPORTED_TARGET libopenmpt)
# Linked statically, libopenmpt needs what its .pc names as private.
find_package(ZLIB REQUIRED)
set_property(TARGET PkgConfig::OPENMPT APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    ZLIB::ZLIB ole32 rpcrt4)
pkg_check_modules(HWY REQUIRED libhwy)
include_directories(${HWY_INCLUDE_DIRS})
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(Threads REQUIRED)
set(sprite_host_libs PkgConfig::SDL2)

# The same bytes from the same sources: no time stamp in the programs' headers; no path of the
# libraries' prefix, which lies in the builder's home (its headers' assertions name their files);
# and a released program without its symbols.
add_link_options(-Wl,--no-insert-timestamp $<$<CONFIG:Release>:-s>)
add_compile_options(-ffile-prefix-map=${SPRITE_WINDOWS_DEPS}=windows-deps)
