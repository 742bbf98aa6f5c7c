#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose: "run" (build and run the demo),
# "capture" (the video capture: FFmpeg's libraries, and ffmpeg to check its files), "test" (all
# of those and the tests, benchmarks, end-to-end and fuzz tools), "web" (the browser build and
# its tests), "windows" (the Windows build and its tests under Wine) or "release" (what
# scripts/release.sh needs beside the web and arm64 builds, which install their own). Installs nothing when all are present; uses sudo when not root.
set -euo pipefail

run_packages=(cmake make g++ pkg-config libsdl2-dev libopenmpt-dev libpng-dev
    libjpeg62-turbo-dev zlib1g-dev libhwy-dev libx11-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool x11-apps
    x11-utils imagemagick sox openbox openmpt123 clang-14 libclang-rt-14-dev valgrind
    dpkg-dev lintian ccache devscripts zip unzip python3)
# The demo never needs these: sprite-capture is built only where they are found.
capture_packages=(libavcodec-dev libavformat-dev libswscale-dev libswresample-dev libavutil-dev
    ffmpeg)
# The browser build: the compiler, Debian's source packages of the libraries, and the three
# engines for its tests (WebKit on a display of its own, with GStreamer's encoders for its
# recorder and gst-inspect-1.0 to ask for the elements it needs), with a sound server whose
# null sink lets a headless browser play.
web_packages=(cmake make pkg-config libhwy-dev emscripten dpkg-dev chromium firefox-esr
    webkit2gtk-driver xvfb xauth pulseaudio gstreamer1.0-pulseaudio gstreamer1.0-plugins-good
    gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-tools)
release_packages=(git dpkg-dev zip)
# The Windows build: the cross compiler, zlib and the assembler for its libraries, Wine and a
# display to test it on.
windows_packages=(cmake make pkg-config dpkg-dev g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
    nasm wine64 xvfb xauth)

case "${1:-run}" in
run) wanted=("${run_packages[@]}") ;;
capture) wanted=("${run_packages[@]}" "${capture_packages[@]}") ;;
test) wanted=("${run_packages[@]}" "${capture_packages[@]}" "${test_packages[@]}") ;;
web) wanted=("${web_packages[@]}") ;;
release) wanted=("${run_packages[@]}" "${capture_packages[@]}" "${release_packages[@]}") ;;
windows) wanted=("${windows_packages[@]}") ;;
*)
    echo "usage: $0 run|capture|test|web|release|windows" >&2
    exit 2
    ;;
esac

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    if [ "$status" != "install ok installed" ]; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Another install on the machine holds dpkg's lock for a while; wait for it.
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
