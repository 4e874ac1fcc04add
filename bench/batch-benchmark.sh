#!/usr/bin/env bash
# Eight one-minute 44.1 kHz stereo files to 48 kHz 24-bit: the app's batch engine (as the
# window's Start runs it, both cores) against quorvane-render --jobs 2, run by run interleaved, both
# bound to the same two cores.
# Prints each run and the medians.
#
# Usage: bench/batch-benchmark.sh [runs]     (default 5)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUORVANE_BUILD_DIR:-$root/build}"
render="$build_dir/renderer/quorvane-render"
app_batch="$build_dir/bench/quorvane_bench_batch"
runs="${1:-5}"

command -v sox >/dev/null || { echo "missing sox: run scripts/install-deps.sh" >&2; exit 1; }
for program in "$render" "$app_batch"; do
    [ -x "$program" ] || { echo "missing $program: build quorvane-render and quorvane_bench_batch" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-batch-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

for i in 1 2 3 4 5 6 7 8; do
    sox -R -n -r 44100 -c 2 -b 16 "batch-$i.wav" synth 60 pinknoise synth 60 sine mix $((100 * i))-880 vol 0.4 </dev/null
done

# Both on the same two cores, as on a two-core machine: the app's engine takes as many workers as
# the cores it may run on.
pin=()
if [ "$(nproc)" -gt 2 ] && command -v taskset >/dev/null; then pin=(taskset -c 0,1); fi

seconds() { date +%s.%N; }
since() { awk -v a="$(seconds)" -v b="$1" 'BEGIN { print a - b }'; }
app_times=() render_times=()

for run in $(seq "$runs"); do
    rm -rf app render && mkdir app render
    start=$(seconds)
    "${pin[@]}" "$app_batch" app batch-*.wav >/dev/null </dev/null
    app_times+=("$(since "$start")")

    start=$(seconds)
    "${pin[@]}" "$render" -q --jobs 2 --rate 48000 --bit-depth 24 --out-dir render batch-*.wav </dev/null
    render_times+=("$(since "$start")")

    for f in app/*.wav; do
        cmp -s "$f" "render/$(basename "$f")" || { echo "the app's batch and the renderer differ on $(basename "$f")" >&2; exit 1; }
    done

    printf "run %d: app engine %.3f s, quorvane-render --jobs 2 %.3f s\n" "$run" "${app_times[-1]}" "${render_times[-1]}"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
app_median=$(median "${app_times[@]}")
render_median=$(median "${render_times[@]}")

echo
echo "== Eight one-minute files, 44.1 kHz stereo 16-bit to 48 kHz 24-bit, $runs runs =="
printf "%-30s %10s\n" "command" "median (s)"
printf "%-30s %10.3f\n" "app batch engine (2 jobs)" "$app_median"
printf "%-30s %10.3f\n" "quorvane-render --jobs 2" "$render_median"
printf "%-30s %10.2f x\n" "app / renderer:" "$(awk -v a="$app_median" -v b="$render_median" 'BEGIN { print a / b }')"
echo "(the outputs of both are byte for byte the same)"
