#!/usr/bin/env bash
# Configures and builds in ./build (or $QUORVANE_BUILD_DIR).
#   build.sh        everything: app, plug-ins, renderer, tests, benchmarks
#   build.sh app    the app, the plug-ins and the renderer, without the test bench's libraries
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUORVANE_BUILD_DIR:-$root/build}"

if [ "${1:-all}" = app ]; then
    extra=(-DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCHMARKS=OFF)
else
    extra=(-DQUORVANE_BUILD_TESTS=ON -DQUORVANE_BUILD_BENCHMARKS=ON)
fi

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${extra[@]}" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
