#!/usr/bin/env bash
# Installs the Debian packages the build and the test suite need. Safe to run again.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    juce-modules-source
    libjack-jackd2-dev libasound2-dev libfreetype-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libcurl4-openssl-dev
    libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libsoxr-dev libebur128-dev
    libgtest-dev libbenchmark-dev
    fonts-dejavu-core
    xvfb xauth xdotool imagemagick
    jackd2 jack-capture jalv lilv-utils sox ffmpeg hyperfine time
    lame flac vorbis-tools opus-tools
    clang-14 libclang-rt-14-dev
    zenity
    strace dpkg-dev desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo -E); fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
