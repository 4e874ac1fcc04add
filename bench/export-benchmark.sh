#!/usr/bin/env bash
# Export speed and memory, measured on generated files.
#
# Speed: a 10-minute 44.1 kHz stereo 16-bit WAV converted to 48 kHz 24-bit by quorvane-render,
# side by side in one hyperfine run with sox and ffmpeg doing the same conversion (without any
# repair). Prints each mean time and quorvane-render's time as a multiple of the others'.
#
# Memory: the peak resident size of quorvane-render exporting a 60-minute stereo 48 kHz file,
# beside the same command on a one-second file, and the difference.
#
# Usage: bench/export-benchmark.sh [runs]     (default 5 runs per command; takes a few minutes)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUORVANE_BUILD_DIR:-$root/build}"
render="$build_dir/renderer/quorvane-render"
runs="${1:-5}"

for tool in hyperfine sox ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

[ -x "$render" ] || bash "$root/scripts/build.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "Generating test files in $work ..."
# Repeatable noise and tones, loud enough to keep every stage of the chain busy.
sox -R -n -r 44100 -c 2 -b 16 ten-minutes.wav synth 600 pinknoise synth 600 sine mix 220-880 vol 0.4

echo
echo "== Speed: 10 minutes, 44.1 kHz stereo 16-bit to 48 kHz 24-bit, $runs runs each =="
hyperfine --warmup 1 --runs "$runs" --style basic --export-csv speed.csv \
    -n quorvane-render "'$render' -q --force --rate 48000 --bit-depth 24 -o render.wav ten-minutes.wav" \
    -n sox "sox ten-minutes.wav -b 24 sox.wav rate 48000" \
    -n ffmpeg "ffmpeg -v error -y -i ten-minutes.wav -ar 48000 -c:a pcm_s24le ffmpeg.wav"

awk -F, 'NR > 1 { mean[$1] = $2; user[$1] = $5; sys[$1] = $6 }
    END {
        printf "\n%-16s %10s %10s %10s\n", "command", "mean (s)", "user (s)", "sys (s)"
        for (c in mean) printf "%-16s %10.3f %10.3f %10.3f\n", c, mean[c], user[c], sys[c]
        printf "\nquorvane-render / sox:    %.2f x  (target: at most 1.0 x)\n", mean["quorvane-render"] / mean["sox"]
        printf "quorvane-render / ffmpeg: %.2f x\n", mean["quorvane-render"] / mean["ffmpeg"]
    }' speed.csv

echo
echo "== Memory: 60 minutes, 48 kHz stereo, exported at 44.1 kHz 24-bit =="
sox -R -n -r 48000 -c 2 -b 16 sixty-minutes.wav synth 3600 pinknoise synth 3600 sine mix 220-880 vol 0.4
sox -R -n -r 48000 -c 2 -b 16 one-second.wav synth 1 pinknoise synth 1 sine mix 220-880 vol 0.4
rm -f render.wav sox.wav ffmpeg.wav

peak_kb() {
    /usr/bin/time -f "%M" -o peak.txt "$render" -q --force -o out.wav "$1"
    cat peak.txt
}

baseline=$(peak_kb one-second.wav)
long=$(peak_kb sixty-minutes.wav)
awk -v b="$baseline" -v l="$long" 'BEGIN {
    printf "peak resident size, one-second file:  %8.1f MB\n", b / 1024
    printf "peak resident size, 60-minute file:   %8.1f MB\n", l / 1024
    printf "raised by the long file:              %8.1f MB  (target: below 64 MB)\n", (l - b) / 1024
}'
