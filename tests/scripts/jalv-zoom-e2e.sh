#!/usr/bin/env bash
# The LV2 plug-in's window in jalv.gtk3 on a virtual display with a private JACK server, zoomed
# by its own zoom box to 100, 150 and 200 %: in both themes with the advanced panel closed and
# open, the host's window following each zoom, and the spectrum of a file low-passed at 16 kHz
# played through it, its cut-off marked. Screenshots of each state go to $QUORVANE_SCREENSHOTS
# when set.
#
# jalv-zoom-e2e.sh LV2_BUNDLE JACK_PLAYER
set -euo pipefail

lv2_bundle=$1
jack_player=$2
uri="https://quorvane.audio/plugins/repair"

source "$(dirname "${BASH_SOURCE[0]}")/jack-common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/zoom-common.sh"

export LV2_PATH="$(cd "$(dirname "$lv2_bundle")" && pwd)"
export HOME="$work_dir/home"
mkdir -p "$HOME"
export NO_AT_BRIDGE=1
shots=${QUORVANE_SCREENSHOTS:-$work_dir/shots}
mkdir -p "$shots"

# Long enough to play through every zoom; the player wants 32-bit float.
sox -R -n -r 48000 -c 2 -e floating-point -b 32 "$work_dir/cut-at-16k.wav" synth 90 pinknoise vol 0.5 sinc -16k </dev/null

start_xvfb 2560x1800

jalv_pid=""
player_pid=""
window=""

# A fresh host for each zoom, the file playing through it: its window only ever grows, as a
# GTK window that holds a plug-in does (it keeps a size it was given when a smaller one is asked).
start_host() {
    start_jack 48000 512
    start_jalv "$uri" jalv.gtk3
    jalv_pid=${started_pids[-1]}
    wait_for_window "$jalv_pid" "the plug-in's"
    sleep 2
    local inputs
    inputs=($(audio_ports quorvane-jalv input))
    [ ${#inputs[@]} -eq 2 ] || fail "jalv shows no stereo inputs"
    start_bg "$jack_player" "$work_dir/cut-at-16k.wav" quorvane-player "${inputs[@]}" >"$work_dir/player.log" 2>&1
    player_pid=${started_pids[-1]}
    sleep 1
}

# jalv leaves a synchronous JACK server stalled when stopped by a signal: a new one for the next.
stop_host() {
    stop_pid "$player_pid"
    kill -INT "$jalv_pid" 2>/dev/null || true      # how jalv is asked to quit
    for _ in $(seq 30); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.1; done
    stop_pid "$jalv_pid"
    stop_pid "$jack_pid"
    jack_pid=""
    rm -f "$work_dir/jalv-commands"
    exec 3>&-
}

zoom=1
expect_window() {    # expect_window ZOOM PANEL_OPEN(0|1): the host's window holds the editor at the zoom
    local design_height=$([ "$2" = 1 ] && echo 780 || echo 560) w h
    w=$(awk -v z="$1" 'BEGIN { printf "%d", 840 * z + 0.5 }')
    h=$(awk -v z="$1" -v d="$design_height" 'BEGIN { printf "%d", d * z + 0.5 }')
    for _ in $(seq 30); do
        eval "$(xdotool getwindowgeometry --shell "$window")"
        [ $(( WIDTH - w )) -ge -1 ] && [ $(( WIDTH - w )) -le 1 ] && [ $(( HEIGHT - h )) -ge -1 ] && [ $(( HEIGHT - h )) -le 1 ] && break
        sleep 0.1
    done
    [ $(( WIDTH - w )) -ge -1 ] && [ $(( WIDTH - w )) -le 1 ] && [ $(( HEIGHT - h )) -ge -1 ] && [ $(( HEIGHT - h )) -le 1 ] \
        || fail "at $1 the host's window is ${WIDTH}x$HEIGHT, not ${w}x$h"
    zoom=$1
    editor_x=$X
    editor_y=$Y
    editor_w=$w
    editor_h=$h
}

shot() {
    xdotool mousemove 2500 1750
    sleep 0.6
    import -window root -crop "${editor_w}x${editor_h}+$editor_x+$editor_y" +repage "$shots/$1.png"
}

choose_zoom() {    # choose_zoom STEPS_DOWN: the zoom box's menu opens on the zoom in force
    click 345 27
    sleep 0.7
    for _ in $(seq "$1"); do xdotool key Down; sleep 0.15; done
    xdotool key Return
    sleep 1.5
}

mark_x=$cutoff_16k_x

for step in "1 0" "1.5 2" "2 3"; do
    read -r target downs <<<"$step"
    percent=$(awk -v z="$target" 'BEGIN { printf "%d", z * 100 }')
    start_host
    zoom=1
    expect_window 1 0
    [ "$downs" -gt 0 ] && choose_zoom "$downs"       # from 100 %, the box's first choice
    expect_window "$target" 0
    echo "at $percent %: the host's window ${WIDTH}x$HEIGHT"

    # The file has reached the plug-in once its spectrum marks the cut-off (a few seconds at most).
    for _ in $(seq 20); do
        shot "lv2-$percent-dark-spectrum"
        [ "$(count_colour "lv2-$percent-dark-spectrum" $(( mark_x - 100 )) 112 108 16 ff4fd8)" -gt 10 ] && break
        kill -0 "$player_pid" 2>/dev/null || fail "the player stopped: $(cat "$work_dir/player.log")"
    done
    near "$(pixel "lv2-$percent-dark-spectrum" 5 300)" 1b162e || fail "at $percent % the dark background is not where the zoom puts it"
    [ "$(count_colour "lv2-$percent-dark-spectrum" 30 120 720 80 2bdca4)" -gt 50 ] \
        || fail "at $percent % the plug-in's box shows no spectrum of what passes through"
    [ "$(count_colour "lv2-$percent-dark-spectrum" $(( mark_x - 100 )) 112 108 16 ff4fd8)" -gt 10 ] \
        || fail "at $percent % the spectrum marks no cut-off near 16 kHz"

    click 736 27                                   # the theme
    sleep 0.8
    shot "lv2-$percent-light-spectrum"
    near "$(pixel "lv2-$percent-light-spectrum" 5 300)" e3e3ee || fail "at $percent % the theme did not switch to light"
    [ "$(count_colour "lv2-$percent-light-spectrum" 30 120 720 80 0a8f66)" -gt 50 ] \
        || fail "at $percent % the light theme's spectrum shows no curve of the repaired sound"

    click 420 416                                  # "Advanced Features"
    expect_window "$target" 1
    shot "lv2-$percent-light-open"
    [ "$(count_colour "lv2-$percent-light-open" 35 504 80 12 ffb347)" -gt 20 ] \
        || fail "at $percent % the first advanced slider is not where the zoom puts it"

    click 736 27
    sleep 0.8
    shot "lv2-$percent-dark-open"
    near "$(pixel "lv2-$percent-dark-open" 5 300)" 221c37 || fail "at $percent % the theme did not switch back to dark"
    stop_host
done

echo "jalv: the plug-in's window at every zoom, theme and panel state as expected; screenshots in $shots"
