#!/usr/bin/env bash
# Reading files through FFmpeg's libraries: the cost per minute of audio must not grow with the
# file's length. Times quorvane-render (bypassed, at the source's rate, so decoding dominates)
# over a 3-minute and a 3-hour AAC file in M4A, and prints the seconds per minute of audio of
# each and their ratio. Then loads 10 minutes of Opus in the app's processor and prints the
# longest the message thread was held, loading in the background and at once.
#
# Usage: bench/ffmpeg-read-benchmark.sh [runs]   (default 3 runs; encoding the files takes a few minutes)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUORVANE_BUILD_DIR:-$root/build}"
render="$build_dir/renderer/quorvane-render"
runs="${1:-3}"

for tool in hyperfine ffmpeg; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

stall="$build_dir/bench/quorvane_bench_load_stall"

[ -x "$render" ] || bash "$root/scripts/build.sh"
[ -x "$stall" ] || cmake --build "$build_dir" --target quorvane_bench_load_stall

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "Encoding test files in $work ..."
for minutes in 3 180; do
    ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$((minutes * 60))" \
        -ac 2 -c:a aac -b:a 64k "$minutes.m4a" </dev/null
done

read_cmd="'$render' -q --force --bypass --rate source --bit-depth 16"

hyperfine --warmup 1 --runs "$runs" --style basic --export-csv read.csv \
    -n 3 "$read_cmd -o 3.wav 3.m4a" \
    -n 180 "$read_cmd -o 180.wav 180.m4a"

# Processor time as well as wall time: on a shared machine it is the steadier figure.
awk -F, 'NR > 1 { mean[$1] = $2; cpu[$1] = $5 + $6 }
    END {
        printf "\n%-12s %10s %10s %26s\n", "file", "wall (s)", "cpu (s)", "cpu s per minute of audio"
        printf "%-12s %10.3f %10.3f %26.4f\n", "3 minutes", mean["3"], cpu["3"], cpu["3"] / 3
        printf "%-12s %10.3f %10.3f %26.4f\n", "3 hours", mean["180"], cpu["180"], cpu["180"] / 180
        printf "\n3 hours / 3 minutes, per minute of audio:  %.2f x  (target: at most 1.0 x)\n", (cpu["180"] / 180) / (cpu["3"] / 3)
    }' read.csv

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=600" \
    -ac 2 -c:a libopus -b:a 96k 10.opus </dev/null

echo
echo "Loading 10 minutes of Opus: the longest the message thread is held (target: a frame or two)"
"$stall" 10.opus "$runs" </dev/null
