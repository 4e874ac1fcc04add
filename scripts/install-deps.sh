#!/usr/bin/env bash
# Installs Debian packages, only those missing. Safe to run again.
#   install-deps.sh app    what building and running the app, the plug-ins and the renderer needs
#   install-deps.sh test   that, and the test bench: the test libraries, the hosts, encoders and
#                          decoders the tests compare with, the virtual display and clang's sanitizers
set -euo pipefail

app_packages=(
    cmake ninja-build g++ pkg-config
    juce-modules-source
    libjack-jackd2-dev libasound2-dev libfreetype-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libcurl4-openssl-dev
    libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libsoxr-dev
    libfftw3-dev
    # the Python module, for the system's Python
    pybind11-dev python3-dev python3-numpy
    fonts-dejavu-core
    # JUCE's file dialogs on Linux are zenity's: without it the open and save dialogs do nothing.
    zenity
)

test_packages=(
    libgtest-dev libbenchmark-dev python3-pytest
    # the reference the loudness report is held to
    libebur128-dev
    xvfb xauth xdotool imagemagick
    jackd2 jack-capture jalv lilv-utils sox ffmpeg hyperfine time
    lame flac vorbis-tools opus-tools
    clang-14 libclang-rt-14-dev
    strace dpkg-dev desktop-file-utils
    # A DAW as users run it, headless through its Lua session tool.
    ardour
    # The repair benchmark: music with known stems (General MIDI soundfonts played by fluidsynth,
    # Hydrogen's drum kits), the free plug-ins it is compared with, and the Python that scores it.
    fluidsynth fluid-soundfont-gm timgm6mb-soundfont hydrogen-data
    calf-plugins lsp-plugins-lv2
    python3 python3-numpy python3-scipy python3-matplotlib
)

case "${1:-test}" in
    app)  packages=("${app_packages[@]}") ;;
    test) packages=("${app_packages[@]}" "${test_packages[@]}") ;;
    *)    echo "usage: install-deps.sh app|test" >&2; exit 2 ;;
esac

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
