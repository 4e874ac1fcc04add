#!/usr/bin/env bash
# What the editor's window costs when nothing happens: the real app on a virtual X display,
# first idle with nothing loaded, then playing a file through a private JACK server on the dummy
# backend, its waveform on screen; then the LV2 plug-in's window in jalv.gtk3 on such a server,
# the host passing silence through it. Prints the share of one core each process used in each
# phase, read from /proc/PID/stat (user + system time) over the given number of seconds, and
# how it splits over its threads (the message thread paints; JUCE's timer thread also drives the
# window's own refresh timer; the JACK client thread runs the audio). jalv's figure includes
# jalv's own work: its GTK main loop and its 30 Hz control updates.
#
# Usage: bench/editor-idle-benchmark.sh [seconds]     (default 20 s per phase)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUORVANE_BUILD_DIR:-$root/build}"
app="$build_dir/Quorvane_artefacts/Release/Standalone/QuORVANE"
lv2_dir="$build_dir/Quorvane_artefacts/Release/LV2"
seconds="${1:-20}"

for tool in Xvfb xdotool jackd jack_wait jack_lsp sox jalv.gtk3; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done
[ -x "$app" ] || { echo "no app at $app: build the Quorvane_Standalone target" >&2; exit 1; }
[ -d "$lv2_dir/QuORVANE.lv2" ] || { echo "no LV2 bundle in $lv2_dir: build the Quorvane_LV2 target" >&2; exit 1; }

source "$root/tests/scripts/jack-common.sh"

export HOME="$work_dir/home"
mkdir -p "$HOME/.config"
export XDG_CONFIG_HOME="$HOME/.config"
export NO_AT_BRIDGE=1

start_xvfb
start_jack 48000 512
write_app_settings

# Long enough to play through both phases.
sox -R -n -r 44100 -c 2 -b 16 "$work_dir/song.wav" synth $(( seconds * 3 + 30 )) pinknoise vol 0.4

start_bg "$app"
app_pid=${started_pids[-1]}
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^QuORVANE$' | head -1) || fail "the app's window did not appear"
wait_for_ports '^QuORVANE:out' >/dev/null

# CPU time the measured process and each of its threads have used so far: fields 14 and 15 of
# their stat lines, in clock ticks. The name in field 2 may hold spaces, so fields count from the
# end of it.
cpu_ticks() {
    for stat in "/proc/$app_pid/stat" /proc/$app_pid/task/*/stat; do
        local name
        name=$(sed 's/^[0-9]* (\(.*\)) .*/\1/' "$stat")
        sed 's/^.*) //' "$stat" | awk -v n="$name" -v f="$stat" '{ print f "|" n "|" $12 + $13 }'
    done
}

measure() {
    local label=$1
    cpu_ticks >"$work_dir/before"
    local start=$(date +%s.%N)
    sleep "$seconds"
    cpu_ticks >"$work_dir/after"
    local end=$(date +%s.%N)
    awk -F'|' -v t="$(getconf CLK_TCK)" -v s="$start" -v e="$end" -v l="$label" -v whole="/proc/$app_pid/stat" '
        NR == FNR { before[$1] = $3; next }
        { share = 100 * ($3 - before[$1]) / t / (e - s)
          if ($1 == whole) total = share; else if (share > 0) threads = threads sprintf ("  %s %.2f %%", $2, share) }
        END { printf "%-40s %6.2f %% of one core  (threads:%s)\n", l, total, threads }' "$work_dir/before" "$work_dir/after"
}

sleep 3   # let the window settle after start-up
measure "idle, nothing loaded:"

# Load the file through the window, the way a user does: the load button opens a dialog.
eval "$(xdotool getwindowgeometry --shell "$window")"
border=$(( (WIDTH - 840) / 2 ))
editor_x=$(( X + border ))
editor_y=$(( Y + HEIGHT - 560 - border ))
xdotool mousemove $(( editor_x + 365 )) $(( editor_y + 27 ))
sleep 0.05
xdotool click 1
dialog=$(timeout 15 xdotool search --sync --onlyvisible --name "Select AI Track or Stem" | head -1) || fail "no load dialog"
sleep 0.5
xdotool windowfocus --sync "$dialog"
xdotool key --clearmodifiers ctrl+l
sleep 0.2
xdotool type --delay 5 "$work_dir/song.wav"
sleep 0.3
for _ in 1 2 3; do
    xdotool key Return
    sleep 0.5
    xdotool search --onlyvisible --name "Select AI Track or Stem" >/dev/null 2>&1 || break
done
xdotool mousemove 1270 1010   # the pointer off the window, as when the user looks elsewhere

sleep 3   # the waveform's summary is built
measure "playing a file, waveform on screen:"

# The plug-in's window: the app makes way, and jalv.gtk3 hosts the LV2 plug-in with the plug-in's
# own editor, on a fresh JACK server (a synchronous server stalls when a client leaves it by a
# signal).
stop_pid "$app_pid"
stop_pid "$jack_pid"
start_jack 48000 512
LV2_PATH="$lv2_dir" start_jalv "https://quorvane.audio/plugins/repair" jalv.gtk3
app_pid=${started_pids[-1]}
timeout 20 xdotool search --sync --onlyvisible --pid "$app_pid" >/dev/null || fail "the plug-in's window did not appear"
sleep 3
measure "plug-in window in jalv.gtk3, idle:"
