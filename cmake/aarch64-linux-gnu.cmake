# Cross-compiles for 64-bit ARM Linux with Debian's aarch64-linux-gnu compiler against an arm64
# sysroot (SPRITE_ARM64_SYSROOT, as a cache or environment variable; scripts/cross-arm64.sh makes
# one). Test programs run under qemu-user, so test discovery and ctest work on the build host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

if(NOT SPRITE_ARM64_SYSROOT)
    set(SPRITE_ARM64_SYSROOT "$ENV{SPRITE_ARM64_SYSROOT}")
endif()
if(NOT SPRITE_ARM64_SYSROOT OR NOT EXISTS "${SPRITE_ARM64_SYSROOT}/usr/include")
    message(FATAL_ERROR "SPRITE_ARM64_SYSROOT must name an arm64 sysroot (scripts/cross-arm64.sh makes one)")
endif()
# try_compile projects read this file again and need the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SPRITE_ARM64_SYSROOT)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT "${SPRITE_ARM64_SYSROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must read the sysroot's .pc files only, and prefix the paths they give.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${SPRITE_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${SPRITE_ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${SPRITE_ARM64_SYSROOT}")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/qemu-aarch64-run.sh" --sysroot
    "${SPRITE_ARM64_SYSROOT}")
