#!/usr/bin/env bash
# Export speed and memory, measured on generated files, every figure from this one run.
#
# Speed: a 10-minute 44.1 kHz stereo 16-bit WAV converted to 48 kHz 24-bit by quorvane-render
# (default amounts, and bypassed), side by side in one hyperfine run with sox (default and very
# high quality) and ffmpeg doing the same conversion without any repair, and cp of the file.
# The commands are interleaved run by run, so that whatever else the machine does falls on all.
#
# Batches: eight one-minute files with --jobs 1 and --jobs 2, in one hyperfine run.
#
# Memory: the peak resident size of quorvane-render exporting a 60-minute stereo 48 kHz file,
# beside the same command on a one-second file, and the difference; for Classic and, once the
# renderer takes --engine, for Studio.
#
# Studio: its export in the speed run and the memory run, when the renderer takes --engine.
#
# Chain: the live chain against the literal loop (bench/ChainBenchmark), if it is built; and the
# engines' cost per stereo frame on one core (bench/StudioBenchmark), if it is built.
#
# Usage: bench/export-benchmark.sh [runs]     (default 5 runs per command; takes a few minutes)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUORVANE_BUILD_DIR:-$root/build}"
render="$build_dir/renderer/quorvane-render"
chain_bench="$build_dir/bench/quorvane_bench_chain"
studio_bench="$build_dir/bench/quorvane_bench_studio"
runs="${1:-5}"

for tool in hyperfine sox ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

[ -x "$render" ] || bash "$root/scripts/build.sh"

# The Studio engine is measured beside Classic once the renderer can choose it.
studio=0
"$render" --help 2>&1 </dev/null | grep -q -- "--engine" && studio=1

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "Generating test files in $work ..."
# Repeatable noise and tones, loud enough to keep every stage of the chain busy.
sox -R -n -r 44100 -c 2 -b 16 ten-minutes.wav synth 600 pinknoise synth 600 sine mix 220-880 vol 0.4
for i in 1 2 3 4 5 6 7 8; do
    sox -R -n -r 44100 -c 2 -b 16 "batch-$i.wav" synth 60 pinknoise synth 60 sine mix $((100 * i))-880 vol 0.4
done

# Median of each command's runs, and its user and system times, from hyperfine's CSV.
summarise() {
    awk -F, 'NR > 1 { median[$1] = $5; user[$1] = $6; sys[$1] = $7; order[++n] = $1 }
        END {
            printf "\n%-32s %11s %10s %10s\n", "command", "median (s)", "user (s)", "sys (s)"
            for (i = 1; i <= n; i++) { c = order[i]; printf "%-32s %11.3f %10.3f %10.3f\n", c, median[c], user[c], sys[c] }
        }' "$1"
}

ratio() {   # ratio CSV A B: the median of A over the median of B
    awk -F, -v a="$2" -v b="$3" 'NR > 1 { m[$1] = $5 } END { printf "%-44s %.2f x\n", a " / " b ":", m[a] / m[b] }' "$1"
}

echo
echo "== Speed: 10 minutes, 44.1 kHz stereo 16-bit to 48 kHz 24-bit, $runs runs each, interleaved =="
# hyperfine runs each command's runs in a row; to interleave, it is run once per round and the
# rounds are merged.
commands=(
    "quorvane-render" "'$render' -q --force --rate 48000 --bit-depth 24 -o render.wav ten-minutes.wav"
    "quorvane-render --bypass" "'$render' -q --force --bypass --rate 48000 --bit-depth 24 -o bypass.wav ten-minutes.wav"
    "sox" "sox ten-minutes.wav -b 24 sox.wav rate 48000"
    "sox rate -v" "sox ten-minutes.wav -b 24 sox-v.wav rate -v 48000"
    "ffmpeg" "ffmpeg -v error -y -i ten-minutes.wav -ar 48000 -c:a pcm_s24le ffmpeg.wav"
    "cp" "cp ten-minutes.wav copy.wav"
)
if [ "$studio" = 1 ]; then
    commands+=("quorvane-render --engine studio" "'$render' -q --force --engine studio --rate 48000 --bit-depth 24 -o studio.wav ten-minutes.wav")
fi
hyperfine_args=()
for ((i = 0; i < ${#commands[@]}; i += 2)); do
    hyperfine_args+=(-n "${commands[i]}" "${commands[i + 1]}")
done

: >rounds.csv
for ((round = 0; round < runs; round++)); do
    hyperfine --warmup $((round == 0 ? 1 : 0)) --runs 1 --style none --export-csv round.csv "${hyperfine_args[@]}" >/dev/null
    tail -n +2 round.csv >>rounds.csv
done

# Per command: the median over the rounds of the time, user and system seconds.
{
    echo "command,mean,stddev,median,median_time,user,system"
    awk -F, '{ t[$1] = t[$1] " " $2; u[$1] = u[$1] " " $5; s[$1] = s[$1] " " $6; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
        function median(list,   a, k, i, j, x) {
            k = split(list, a, " ")
            for (i = 2; i <= k; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
            return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
        }
        END { for (i = 1; i <= n; i++) { c = order[i]; printf "%s,0,0,0,%f,%f,%f\n", c, median(t[c]), median(u[c]), median(s[c]) } }' rounds.csv
} >speed.csv

summarise speed.csv
echo
ratio speed.csv "quorvane-render" "ffmpeg"
echo "   (target: at most 1.0 x; stretch: 0.8 x)"
ratio speed.csv "quorvane-render" "sox"
ratio speed.csv "quorvane-render --bypass" "ffmpeg"
if [ "$studio" = 1 ]; then
    ratio speed.csv "quorvane-render --engine studio" "quorvane-render"
    awk -F, 'NR > 1 && $1 == "quorvane-render --engine studio" { printf "%-44s %.0f x real time  (target: at least 100 x)\n", "studio export of 10 minutes:", 600 / $5 }' speed.csv
fi
cmp -s render.wav bypass.wav && echo "note: the repaired and bypassed files are the same" || true

echo
echo "== Batches: eight one-minute 44.1 kHz stereo files to 48 kHz 24-bit, $runs runs each =="
mkdir -p out-1 out-2
hyperfine --warmup 1 --runs "$runs" --style none --export-csv batch-raw.csv \
    -n "jobs 1" "'$render' -q --force --jobs 1 --rate 48000 --out-dir out-1 batch-*.wav" \
    -n "jobs 2" "'$render' -q --force --jobs 2 --rate 48000 --out-dir out-2 batch-*.wav" >/dev/null
awk -F, 'NR == 1 { print "command,mean,stddev,median,median_time,user,system"; next }
         { printf "%s,0,0,0,%s,%s,%s\n", $1, $4, $5, $6 }' batch-raw.csv >batch.csv
summarise batch.csv
echo
ratio batch.csv "jobs 2" "jobs 1"
for f in out-1/*.wav; do cmp -s "$f" "out-2/$(basename "$f")" || echo "DIFFERENT: $f with --jobs 1 and 2"; done

echo
echo "== Memory: 60 minutes, 48 kHz stereo, exported at 44.1 kHz 24-bit =="
sox -R -n -r 48000 -c 2 -b 16 sixty-minutes.wav synth 3600 pinknoise synth 3600 sine mix 220-880 vol 0.4
sox -R -n -r 48000 -c 2 -b 16 one-second.wav synth 1 pinknoise synth 1 sine mix 220-880 vol 0.4
rm -f render.wav bypass.wav studio.wav sox.wav sox-v.wav ffmpeg.wav copy.wav

peak_kb() {   # peak_kb FILE [renderer options...]
    local file="$1"
    shift
    /usr/bin/time -f "%M" -o peak.txt "$render" -q --force "$@" -o out.wav "$file" </dev/null
    cat peak.txt
}

memory() {   # memory LABEL [renderer options...]
    local label="$1"
    shift
    local baseline long
    baseline=$(peak_kb one-second.wav "$@")
    long=$(peak_kb sixty-minutes.wav "$@")
    awk -v b="$baseline" -v l="$long" -v e="$label" 'BEGIN {
        printf "%s, peak resident size, one-second file:  %8.1f MB\n", e, b / 1024
        printf "%s, peak resident size, 60-minute file:   %8.1f MB\n", e, l / 1024
        printf "%s, raised by the long file:              %8.1f MB  (target: below 64 MB)\n", e, (l - b) / 1024
    }'
}

memory classic
if [ "$studio" = 1 ]; then
    memory studio --engine studio
fi

if [ -x "$chain_bench" ]; then
    echo
    echo "== Chain: live processing against the literal loop (target: at most 0.5 x) =="
    "$chain_bench" --benchmark_min_time=0.2 2>/dev/null | sed -n '/^stereo, default amounts/,$p'
fi

if [ -x "$studio_bench" ]; then
    echo
    echo "== Engines: Classic and Studio per stereo frame on one core =="
    "$studio_bench" --benchmark_min_time=0.2 2>/dev/null | sed -n '/^44.1 kHz stereo/,$p'
fi
