#!/usr/bin/env bash
# The standalone app as a user runs it: a virtual X display, a private JACK server on the
# dummy backend (48 kHz, 512-frame periods), and the built app with a settings file of its own
# in a throwaway home folder. Everything is done through the app's window with xdotool, and its
# output is recorded with jack_capture and explained block by block against the repair chain.
#
# standalone-e2e.sh APP CHAIN_CHECK RENDERER EDITOR_SNAPSHOT
set -euo pipefail

app=$1
chain_check=$2
renderer=$3
editor_snapshot=$4

source "$(dirname "${BASH_SOURCE[0]}")/jack-common.sh"

export HOME="$work_dir/home"
mkdir -p "$HOME/.config" "$HOME/Desktop"
export XDG_CONFIG_HOME="$HOME/.config"
export NO_AT_BRIDGE=1

# -- the throwaway X display ----------------------------------------------------------------
start_xvfb
start_jack 48000 512

# -- the app, with JACK as its device; the saved set-up names an input device, which the app,
# playing files only, must not open -----------------------------------------------------------
write_app_settings

"$chain_check" signal "$work_dir/song.wav" 6 23
samples=$(( 6 * 48000 / 512 * 512 ))

start_bg "$app" >"$work_dir/app.log" 2>&1
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^QuORVANE$' | head -1) || fail "the app's window did not appear"
outputs=($(wait_for_ports '^QuORVANE:out' >/dev/null && audio_ports QuORVANE output))
[ ${#outputs[@]} -eq 2 ] || { cat "$work_dir/app.log" >&2; fail "the app shows no stereo JACK output"; }
capture=$(audio_ports QuORVANE input)
[ -z "$capture" ] || fail "the app opened capture ports it never uses: $capture"

# The editor (840 x 560) sits at the bottom of the window, below the title bar.
eval "$(xdotool getwindowgeometry --shell "$window")"
border=$(( (WIDTH - 840) / 2 ))
editor_x=$(( X + border ))
editor_y=$(( Y + HEIGHT - 560 - border ))
echo "window $window at $X,$Y size ${WIDTH}x$HEIGHT; editor at $editor_x,$editor_y"

click() {   # click X Y, in editor pixels
    # No --sync: when the pointer is already there, xdotool waits seconds for a move.
    xdotool mousemove $(( editor_x + $1 )) $(( editor_y + $2 ))
    sleep 0.05
    xdotool click 1
}

start_bg jack_capture --daemon --channels 2 --port "${outputs[0]}" --port "${outputs[1]}" "$work_dir/recording.wav"
recorder=$!
wait_for_ports '^jack_capture' >/dev/null
sleep 0.5

# -- load, bypass, pause, seek, play -------------------------------------------------------
click 365 27                                   # "Load Audio / Stem"
answer_file_dialog "Select AI Track or Stem" "$work_dir/song.wav"
sleep 1.2
click 657 27                                   # the bypass switch: on
sleep 0.8
click 657 27                                   # and off again
sleep 0.6
click 460 27                                   # "Pause"
sleep 0.6
seek_x=$(( 25 + 730 * 3 / 4 ))
click $seek_x 150                              # three quarters into the waveform
sleep 0.3
click 460 27                                   # "Play"
sleep 0.8
click 460 27                                   # "Pause"
sleep 0.4

kill -INT "$recorder"
wait "$recorder" 2>/dev/null || true

"$chain_check" timeline "$work_dir/song.wav" "$work_dir/recording.wav" | tee "$work_dir/timeline.txt"
# A pause that lands while the device is inside a block leaves that block faded out.
runs=$(awk '/^RUN/ {print $2}' "$work_dir/timeline.txt" | tr '\n' ' ' | sed 's/fade-out silence/silence/g')
echo "runs: $runs"

grep -q '^RUN unknown' "$work_dir/timeline.txt" && fail "the recording holds blocks the chain does not explain"
[ "$runs" = "silence repaired bypassed repaired silence repaired silence " ] \
    || fail "expected silence, repaired, bypassed, repaired, silence, repaired, silence; got $runs"

read -r _ _ _ _ first_start < <(grep '^RUN repaired ' "$work_dir/timeline.txt" | head -1)
[ "$first_start" -eq 0 ] || fail "playback did not start at the file's first sample"

# Bypass and back continue the file without a gap; pause and play resume where the click put it.
mapfile -t starts < <(grep '^RUN \(repaired\|bypassed\) ' "$work_dir/timeline.txt" | awk '{print $5}')
mapfile -t lengths < <(grep '^RUN \(repaired\|bypassed\) ' "$work_dir/timeline.txt" | awk '{print $4}')
[ "${starts[1]}" -eq $(( starts[0] + 512 * lengths[0] )) ] || fail "bypassing skipped part of the file"
[ "${starts[2]}" -eq $(( starts[1] + 512 * lengths[1] )) ] || fail "leaving bypass skipped part of the file"
expected_seek=$(( samples * 3 / 4 ))
[ $(( starts[3] - expected_seek )) -le 512 ] && [ $(( expected_seek - starts[3] )) -le 512 ] \
    || fail "after the click at three quarters, playback went on from sample ${starts[3]}, not near $expected_seek"

# -- the window as drawn, against the editor painted off screen in the same state ----------
click $seek_x 150                              # paused, back to three quarters
xdotool mousemove 1270 1010
sleep 0.5
import -window root -crop "840x560+$editor_x+$editor_y" +repage "$work_dir/screen.png"
# From the app's folder, where the logo is found as the app finds it.
(cd "$(dirname "$app")" && "$editor_snapshot" "$work_dir/song.wav" "$seek_x" 0 "$work_dir/expected.png")
different=$(compare -metric AE -fuzz 10% "$work_dir/screen.png" "$work_dir/expected.png" "$work_dir/difference.png" 2>&1 || true)
echo "pixels that differ from the off-screen painting: $different"
[ "$different" -le 2000 ] || fail "the window differs from the off-screen painting in $different pixels"

# -- export with the defaults, against the command-line renderer ---------------------------
click 528 27                                   # "Export"
settings=$(timeout 10 xdotool search --sync --onlyvisible --name "Export Clean File Settings" | head -1) \
    || fail "no export settings dialog"
xdotool windowfocus --sync "$settings"
xdotool key Return                             # its defaults: 24-bit, 44.1 kHz
answer_file_dialog "Export Clean Audio File" "$work_dir/exported.wav"
for _ in $(seq 100); do [ -s "$work_dir/exported.wav" ] && break; sleep 0.1; done
sleep 0.3

"$renderer" --quiet -o "$work_dir/rendered.wav" "$work_dir/song.wav"
cmp "$work_dir/exported.wav" "$work_dir/rendered.wav" || fail "the app's export differs from quorvane-render's"

echo "standalone: load, bypass, pause, seek, play, screenshot and export as expected"
