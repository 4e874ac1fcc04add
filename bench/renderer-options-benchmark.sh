#!/usr/bin/env bash
# The renderer's options for a last render, timed and measured on generated files.
#
# Speed: a 10-minute 44.1 kHz stereo 16-bit WAV converted to 48 kHz 24-bit, round by round:
# quorvane-render with --resampler high against sox's very-high-quality rate conversion (which
# does no repair), and the same render with --report, to show what measuring costs.
#
# Memory: the peak resident size of quorvane-render with every new option on (band-limited
# resampling, dither, FLAC, report) over a 60-minute stereo 44.1 kHz file, beside the same
# command on a one-second file, and over a one-minute file of 32 channels.
#
# Usage: bench/renderer-options-benchmark.sh [runs]   (default 5 runs per command; a few minutes)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUORVANE_BUILD_DIR:-$root/build}"
render="$build_dir/renderer/quorvane-render"
runs="${1:-5}"

for tool in hyperfine sox /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

[ -x "$render" ] || bash "$root/scripts/build.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "Generating test files in $work ..."
sox -R -n -r 44100 -c 2 -b 16 ten-minutes.wav synth 600 pinknoise synth 600 sine mix 220-880 vol 0.4

high="'$render' -q --force --resampler high --rate 48000 --bit-depth 24"

echo
echo "== Speed: 10 minutes, 44.1 kHz stereo 16-bit to 48 kHz 24-bit, $runs runs each, interleaved =="
# hyperfine runs each command's runs in a row, so a change in the machine's other work lands on
# one command; run once per round instead, the three commands side by side, and merge the rounds.
: >rounds.csv
for ((round = 0; round < runs; round++)); do
    hyperfine --warmup $((round == 0 ? 1 : 0)) --runs 1 --style none --export-csv round.csv \
        -n high "$high -o high.wav ten-minutes.wav" \
        -n high+report "$high --report report.json -o report.wav ten-minutes.wav" \
        -n "sox -v" "sox ten-minutes.wav -b 24 sox.wav rate -v 48000" >/dev/null
    tail -n +2 round.csv >>rounds.csv
done

# Per command the median over the rounds (which a round slowed by other work moves least) of the
# time, the user and the system seconds.
awk -F, '{ t[$1] = t[$1] " " $2; u[$1] = u[$1] " " $5; s[$1] = s[$1] " " $6 }
    function median(list,   a, k, i, j, x) {
        k = split(list, a, " ")
        for (i = 2; i <= k; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
        return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
    }
    END {
        printf "\n%-16s %10s %10s %10s\n", "command", "median (s)", "user (s)", "sys (s)"
        for (c in t) { median_t[c] = median(t[c]); printf "%-16s %10.3f %10.3f %10.3f\n", c, median_t[c], median(u[c]), median(s[c]) }
        printf "\n--resampler high / sox rate -v:   %.2f x  (target: at most 1.0 x)\n", median_t["high"] / median_t["sox -v"]
        printf "cost of --report:                 %+.1f %%  (target: at most +15 %%)\n", 100 * (median_t["high+report"] / median_t["high"] - 1)
    }' rounds.csv

echo
echo "== Memory: 60 minutes, 44.1 kHz stereo, to 48 kHz 24-bit FLAC with every new option =="
rm -f high.wav report.wav sox.wav
sox -R -n -r 44100 -c 2 -b 16 sixty-minutes.wav synth 3600 pinknoise synth 3600 sine mix 220-880 vol 0.4
sox -R -n -r 44100 -c 2 -b 16 one-second.wav synth 1 pinknoise synth 1 sine mix 220-880 vol 0.4

peak_kb() {
    /usr/bin/time -f "%M" -o peak.txt "$render" -q --force --resampler high --rate 48000 --bit-depth 24 \
        --dither tpdf --format flac --report report.json -o out.flac "$1"
    cat peak.txt
}

baseline=$(peak_kb one-second.wav)
long=$(peak_kb sixty-minutes.wav)
awk -v b="$baseline" -v l="$long" 'BEGIN {
    printf "peak resident size, one-second file:  %8.1f MB\n", b / 1024
    printf "peak resident size, 60-minute file:   %8.1f MB  (target: below 64 MB)\n", l / 1024
    printf "raised by the long file:              %8.1f MB\n", (l - b) / 1024
}'

# Many channels: the pieces and the meters' queues are bounded in samples, not frames. FLAC holds
# at most eight channels, so this one is written as WAV.
rm -f sixty-minutes.wav out.flac
sox -R -n -r 48000 -c 32 -b 16 many-channels.wav synth 60 whitenoise vol 0.3
/usr/bin/time -f "%M" -o peak.txt "$render" -q --force --resampler high --rate 44100 --bit-depth 24 \
    --dither tpdf --report report.json -o out.wav many-channels.wav
many=$(cat peak.txt)
awk -v m="$many" 'BEGIN { printf "peak resident size, 32 channels, 1 minute, 48 to 44.1 kHz WAV: %.1f MB\n", m / 1024 }'
