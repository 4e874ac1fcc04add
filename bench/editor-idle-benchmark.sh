#!/usr/bin/env bash
# What the editor's window costs when nothing happens: the real app on a virtual X display,
# first idle with nothing loaded, then playing a file through a private JACK server on the dummy
# backend, its waveform on screen, then its spectrum on screen, then still playing while the file
# is exported in the background (started by clicks, as a user does); then the LV2 plug-in's window
# in jalv.gtk3 on such a server, the host passing silence through it (its spectrum on screen shows
# what the repair adds to silence). Prints the share of one core each process
# used in each phase, read from /proc/PID/stat (user + system time) over the given number of
# seconds, and how it splits over its threads (the main thread, marked so, is the message thread
# and paints; JUCE's timer thread also drives the window's own refresh timer; the JACK client
# thread runs the audio; "Quorvane export" is the export and its chain worker, which takes its
# name). jalv's figure includes jalv's own work: its GTK main loop and its 30 Hz control updates.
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

# Long enough to play through the phases that play it, and for its export to outlast a phase:
# the export runs some 300 to 400 times faster than real time here. At most three hours, so
# that the song and its 24-bit export stay within what a WAV file can hold.
song_seconds=$(( seconds * 500 ))
song_seconds=$(( song_seconds < 600 ? 600 : (song_seconds > 10800 ? 10800 : song_seconds) ))
sox -R -n -r 44100 -c 2 -b 16 "$work_dir/song.wav" synth "$song_seconds" pinknoise vol 0.4 </dev/null

start_bg "$app"
app_pid=${started_pids[-1]}
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^QuORVANE$' | head -1) || fail "the app's window did not appear"
wait_for_ports '^QuORVANE:out' >/dev/null

# CPU time the measured process and each of its threads have used so far: fields 14 and 15 of
# their stat lines, in clock ticks. The name in field 2 may hold spaces, so fields count from the
# end of it. Threads take their creator's name, so the main thread (the app's message thread) is
# marked. Read by builtins alone: a thread may end between listing and reading, and so few
# processes are started that looking often hardly loads the machine.
cpu_ticks() {
    local stat line name fields
    for stat in "/proc/$app_pid/stat" /proc/$app_pid/task/*/stat; do
        read -r line 2>/dev/null <"$stat" || continue
        name=${line#*(}
        name=${name%)*}
        [ "$stat" = "/proc/$app_pid/task/$app_pid/stat" ] && name="$name (main)"
        read -r -a fields <<<"${line##*) }"
        echo "$stat|$name|$(( fields[11] + fields[12] ))"
    done
}

# measure LABEL [THREAD]: with a thread's name, looks four times a second whether a thread of that name
# is still there and, once none is, ends the window at the last look that found one, so that the
# thread's own share is not lost with it; measured_seconds says how long the window was.
measured_seconds=0
measure() {
    local label=$1 watched=${2:-} start end now
    cpu_ticks >"$work_dir/before"
    start=$(date +%s.%N)
    if [ -z "$watched" ]; then
        sleep "$seconds"
        cpu_ticks >"$work_dir/after"
        end=$(date +%s.%N)
    else
        cp "$work_dir/before" "$work_dir/after"
        end=$start
        while awk -v s="$start" -v e="$end" -v n="$seconds" 'BEGIN { exit !(e - s < n) }'; do
            sleep 0.25
            cpu_ticks >"$work_dir/now"
            now=$(date +%s.%N)
            grep -qF "|$watched|" "$work_dir/now" || break
            mv "$work_dir/now" "$work_dir/after"
            end=$now
        done
    fi
    measured_seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }')
    if awk -v m="$measured_seconds" 'BEGIN { exit !(m < 0.5) }'; then
        printf "%-40s no figure: %s ended within a second\n" "$label" "$watched"
        return
    fi
    awk -F'|' -v t="$(getconf CLK_TCK)" -v s="$start" -v e="$end" -v l="$label" -v whole="/proc/$app_pid/stat" '
        NR == FNR { before[$1] = $3; next }
        { share = 100 * ($3 - before[$1]) / t / (e - s)
          if ($1 == whole) total = share; else if (share > 0) threads = threads sprintf ("  %s %.2f %%", $2, share) }
        END { printf "%-40s %6.2f %% of one core  (threads:%s)\n", l, total, threads }' "$work_dir/before" "$work_dir/after"
}

eval "$(xdotool getwindowgeometry --shell "$window")"
border=$(( (WIDTH - 840) / 2 ))
editor_x=$(( X + border ))
editor_y=$(( Y + HEIGHT - 560 - border ))

click() {   # click X Y, in editor pixels
    xdotool mousemove $(( editor_x + $1 )) $(( editor_y + $2 ))
    sleep 0.05
    xdotool click 1
}

# settle_thread NAME: waits (a minute at most) until the threads of that name stop taking time.
settle_thread() {
    local last="" now
    for _ in $(seq 120); do
        now=$(cpu_ticks | grep -F "|$1|" | cut -d'|' -f1,3 || true)
        [ "$now" = "$last" ] && return 0
        last=$now
        sleep 0.5
    done
    echo "  threads named \"$1\" still busy after a minute" >&2
}

exporting() {   # true while the app has an export thread
    grep -qx 'Quorvane export' /proc/$app_pid/task/*/comm 2>/dev/null
}

sleep 3   # let the window settle after start-up
measure "idle, nothing loaded:"

# Load the file through the window, the way a user does: the load button opens a dialog.
click 365 27
answer_file_dialog "Select AI Track or Stem" "$work_dir/song.wav"
xdotool mousemove 1270 1010   # the pointer off the window, as when the user looks elsewhere

# The waveform's summary is built: a long song keeps the summary's thread reading for a while.
sleep 3
settle_thread "thumb cache"
measure "playing a file, waveform on screen:"

# The waveform box switched to the spectrum, the file still playing: the tap's queue, the FFTs of
# the source and the repaired sound and the spectrum's repaints, all on the message thread.
click 136 108   # "Spectrum", at the box's upper left
sleep 1
measure "playing a file, spectrum on screen:"
click 64 108    # back to "Waveform"
sleep 0.5

# Exporting in the background, the file still playing: Export, the settings as offered and the
# save dialog's own proposal, song_cleaned.wav beside the song, clicked through as the window's
# end-to-end test does. Measured while the export's thread runs.
click 528 27
settings=$(timeout 10 xdotool search --sync --onlyvisible --name "Export Clean File Settings" | head -1) \
    || fail "no export settings dialog"
xdotool windowfocus --sync "$settings"
sleep 0.3
xdotool key Return
answer_file_dialog "Export Clean Audio File"
for _ in $(seq 50); do exporting && break; sleep 0.1; done
exporting || fail "no export thread after the save dialog closed"
xdotool mousemove 1270 1010
sleep 0.3   # the dialogs gone, the progress line showing
measure "exporting in the background, playing:" "Quorvane export"
window_seconds=$measured_seconds

# Nothing of the export may be left running into the plug-in phase: one still running is
# cancelled by its button, and must then leave no file behind.
exported="$work_dir/song_cleaned.wav"
if exporting; then
    click 780 510   # Cancel, on the progress line
    for _ in $(seq 100); do exporting || break; sleep 0.1; done
    exporting && fail "the export did not stop when cancelled"
    sleep 0.5
    if [ -e "$exported" ]; then
        echo "  the export outlasted the ${window_seconds} s window; it finished as Cancel was pressed"
    else
        echo "  the export outlasted the ${window_seconds} s window; cancelled after it, nothing left"
    fi
else
    for _ in $(seq 50); do [ -s "$exported" ] && break; sleep 0.1; done
    [ -s "$exported" ] || fail "the export ended without writing $(basename "$exported")"
    echo "  the export ended early: measured over ${window_seconds} s, not $seconds; it wrote $(basename "$exported") ($(( $(stat -c %s "$exported") / 1048576 )) MB)"
fi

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
