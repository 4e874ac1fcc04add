#!/usr/bin/env bash
# The repair benchmark: whether each repair repairs, measured against a ground truth.
#
# Makes music with known stems (fluidsynth playing General MIDI soundfonts, Hydrogen's recorded
# drum kits), damages it the way generators and separators do (a top end cut with and without a
# lossy round trip, bleed, smeared attacks, a wandering image, a delayed channel, and nothing, for
# harm), runs QuORVANE's renderer, the free LV2 plug-ins a user would pick and the limits over every
# case, and prints one table; the figures go to report.json and a picture per class beside it.
# The material is made once into build/repair-bench (or $QUORVANE_BUILD_DIR/repair-bench).
#
# Usage: bench/repair-benchmark.sh [--set main|heldout|smoke] [--jobs N] [--out DIR] [--check] [--no-plots]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUORVANE_BUILD_DIR:-$root/build}"
render="$build_dir/renderer/quorvane-render"

bash "$root/scripts/install-deps.sh" test
[ -x "$render" ] || bash "$root/scripts/build.sh"

# Debian's Python, which has Debian's numpy, scipy and matplotlib, whatever else is on the PATH.
exec /usr/bin/python3 "$root/bench/repair/run.py" --render "$render" --cache "$build_dir/repair-bench" "$@"
