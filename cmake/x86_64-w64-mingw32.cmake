# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads), linked statically so
# that the programs need only the system's DLLs. SPRITE_WINDOWS_DEPS (a cache or environment
# variable; scripts/windows-deps.sh makes one) is the prefix holding the libraries built for it.
# Programs run under Wine, so test discovery and ctest work on the build host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(sprite_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${sprite_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${sprite_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${sprite_mingw}-windres)
set(CMAKE_AR ${sprite_mingw}-gcc-ar-posix)
set(CMAKE_RANLIB ${sprite_mingw}-gcc-ranlib-posix)

if(NOT SPRITE_WINDOWS_DEPS)
    set(SPRITE_WINDOWS_DEPS "$ENV{SPRITE_WINDOWS_DEPS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SPRITE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${sprite_mingw} ${SPRITE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and the thread library inside every program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# pkg-config reads the .pc files of the prefix and of Debian's mingw-w64 zlib only.
if(SPRITE_WINDOWS_DEPS)
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{PKG_CONFIG_LIBDIR} "${SPRITE_WINDOWS_DEPS}/lib/pkgconfig:/usr/${sprite_mingw}/lib/pkgconfig")
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
