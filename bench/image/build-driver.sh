#!/bin/bash
# Builds the image stages' driver straight from the Studio engine's sources (no JUCE needed).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
out="${1:-$root/build/studio_driver}"
mkdir -p "$(dirname "$out")"
g++ -std=c++17 -O3 -ffp-contract=off -fno-fast-math ${EXTRA_FLAGS:-} -I"$root/source" \
    "$here/studio_driver.cpp" "$root"/source/engine/dsp/studio/*.cpp -lfftw3f -o "$out"
