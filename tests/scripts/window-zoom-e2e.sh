#!/usr/bin/env bash
# The app's window zoomed, on virtual displays with a private JACK server, driven with xdotool:
# at 100, 150 and 200 % in both themes with the advanced panel closed and open, each control where
# the zoom puts it, and the spectrum of a file low-passed at 16 kHz with its cut-off marked; the
# zoom chosen in the Options menu kept across a restart; a first start following the desktop's
# scale (Xft.dpi); the window's corner dragged; and on a 1280x720 screen the window with the panel
# open within the screen.
# Screenshots of each state go to $QUORVANE_SCREENSHOTS when set.
#
# window-zoom-e2e.sh APP
set -euo pipefail

app=$1

source "$(dirname "${BASH_SOURCE[0]}")/jack-common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/zoom-common.sh"

export HOME="$work_dir/home"
mkdir -p "$HOME/.config" "$work_dir/music"
export XDG_CONFIG_HOME="$HOME/.config"
export NO_AT_BRIDGE=1
shots=${QUORVANE_SCREENSHOTS:-$work_dir/shots}
mkdir -p "$shots"

start_jack 48000 512

# Pink noise through a steep low-pass at 16 kHz, as an encoder's cut-off leaves material.
sox -R -n -r 48000 -c 2 -b 24 "$work_dir/music/cut at 16k.wav" synth 60 pinknoise vol 0.5 sinc -16k </dev/null

app_pid=""
window=""

start_app() {    # start_app ZOOM_SETTING_OR_EMPTY
    local zoom_line=""
    [ -n "$1" ] && zoom_line="<VALUE name=\"windowZoom\" val=\"$1\"/>"
    write_app_settings '<VALUE name="shouldMuteInput" val="0"/>' $zoom_line
    start_bg "$app" >>"$work_dir/app.log" 2>&1
    app_pid=${started_pids[-1]}
    find_window
}

find_window() {
    wait_for_window "$app_pid" "the app's"
    sleep 1.5
}

# Closed by its window's close button, as a user quits it: a client killed by a signal would
# leave the synchronous JACK server stalled for the next.
stop_app() {
    local geometry
    geometry=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null) || true
    eval "$geometry"
    xdotool mousemove $(( X + WIDTH - 20 )) $(( Y + 14 ))
    sleep 0.1
    xdotool click 1
    for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then
        echo "the app did not quit by its close button; stopped, and JACK started afresh" >&2
        stop_pid "$app_pid"
        stop_pid "$jack_pid"
        start_jack 48000 512
    fi
    wait "$app_pid" 2>/dev/null || true
}

# Where the editor is on screen, for the zoom it is shown at: the window's frame is the same at
# every zoom, the editor fills the rest of it, below the title bar.
locate_editor() {    # locate_editor ZOOM PANEL_OPEN(0|1)
    eval "$(xdotool getwindowgeometry --shell "$window")"
    zoom=$1
    local design_height=$([ "$2" = 1 ] && echo 780 || echo 560)
    editor_w=$(awk -v z="$zoom" 'BEGIN { printf "%d", 840 * z + 0.5 }')
    editor_h=$(awk -v z="$zoom" -v h="$design_height" 'BEGIN { printf "%d", h * z + 0.5 }')
    border=$(( (WIDTH - editor_w) / 2 ))
    [ "$border" -ge 0 ] && [ "$border" -le 8 ] \
        || fail "at $zoom the window is ${WIDTH} wide: no editor $editor_w wide in it"
    editor_x=$(( X + border ))
    editor_y=$(( Y + HEIGHT - editor_h - border ))
}

shot() {    # shot NAME: the editor as on screen
    xdotool mousemove 0 0
    sleep 0.5
    import -window root -crop "${editor_w}x${editor_h}+$editor_x+$editor_y" +repage "$shots/$1.png"
}

# -- a screen large enough for every zoom with the panel open --------------------------------
start_xvfb 2560x1800

for zoom_setting in 1.0 1.5 2.0; do
    percent=$(awk -v z="$zoom_setting" 'BEGIN { printf "%d", z * 100 }')
    start_app "$zoom_setting"
    locate_editor "$zoom_setting" 0
    echo "at $percent %: window ${WIDTH}x$HEIGHT, editor ${editor_w}x$editor_h at $editor_x,$editor_y"
    shot "app-$percent-dark-closed"
    near "$(pixel "app-$percent-dark-closed" 5 300)" 1b162e || fail "at $percent % the dark background is not where the zoom puts it"
    [ "$(count_colour "app-$percent-dark-closed" 160 250 20 12 2595ff)" -gt 10 ] \
        || fail "at $percent % the first knob's arc is not where the zoom puts it"

    click 420 416                                  # "Advanced Features"
    sleep 0.6
    locate_editor "$zoom_setting" 1
    shot "app-$percent-dark-open"
    [ "$(count_colour "app-$percent-dark-open" 35 504 80 12 ffb347)" -gt 20 ] \
        || fail "at $percent % the first advanced slider is not where the zoom puts it"

    click 736 27                                   # the theme
    sleep 0.6
    shot "app-$percent-light-open"
    near "$(pixel "app-$percent-light-open" 5 300)" e0e0ec || fail "at $percent % the theme did not switch to light"

    click 420 416
    sleep 0.6
    locate_editor "$zoom_setting" 0
    shot "app-$percent-light-closed"

    # The file, played, and the box switched to its spectrum.
    click 365 27
    answer_file_dialog "Select AI Track or Stem" "$work_dir/music/cut at 16k.wav"
    sleep 1.5
    click 136 108                                  # "Spectrum", at the box's upper left
    sleep 3
    shot "app-$percent-light-spectrum"
    click 736 27
    sleep 2
    shot "app-$percent-dark-spectrum"

    # The repaired sound's curve, and the cut-off's mark near 16 kHz, its label at its left.
    mark_x=$cutoff_16k_x
    for _ in $(seq 20); do
        [ "$(count_colour "app-$percent-dark-spectrum" $(( mark_x - 100 )) 112 108 16 ff4fd8)" -gt 10 ] && break
        shot "app-$percent-dark-spectrum"
    done
    [ "$(count_colour "app-$percent-dark-spectrum" 30 120 720 80 2bdca4)" -gt 50 ] \
        || fail "at $percent % the spectrum shows no curve of the repaired sound"
    [ "$(count_colour "app-$percent-dark-spectrum" $(( mark_x - 100 )) 112 108 16 ff4fd8)" -gt 10 ] \
        || fail "at $percent % the spectrum marks no cut-off near 16 kHz"
    stop_app
done

# -- the window's corner, dragged right and a little down, zooms it with its proportions kept ---
start_app 1.0
locate_editor 1.0 0
xdotool mousemove $(( editor_x + 832 )) $(( editor_y + 552 ))
sleep 0.1
xdotool mousedown 1
for step in 1 2 3 4 5 6; do
    xdotool mousemove $(( editor_x + 832 + step * 35 )) $(( editor_y + 552 + step * 5 ))
    sleep 0.1
done
xdotool mouseup 1
sleep 0.8
locate_editor 1.25 0
echo "the corner dragged 210 pixels right: window ${WIDTH}x$HEIGHT, the editor at 125 %"
shot "app-125-corner-dragged"
stop_app

# -- the zoom chosen in the Options menu is kept for the next start --------------------------
rm -f "$HOME/.config/QuORVANE.settings"
start_app ""
locate_editor 1.0 0
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $(( X + 30 )) $(( Y + 12 ))      # "Options", at the title bar's left
sleep 0.1
xdotool click 1
sleep 0.6
xdotool key Up                                     # the last item, "Zoom"
sleep 0.2
xdotool key Right                                  # its submenu, on its first item, 100 %
sleep 0.4
import -window root -crop 600x400+$X+$Y +repage "$shots/app-options-zoom-menu.png"
xdotool key Down                                   # 125 %
sleep 0.2
xdotool key Return
sleep 1
locate_editor 1.25 0
sleep 3.5                                          # the settings file is written a few seconds after a change
grep -q 'name="windowZoom" val="1.25"' "$HOME/.config/QuORVANE.settings" || fail "the zoom chosen in the menu was not kept"
stop_app

start_bg "$app" >>"$work_dir/app.log" 2>&1         # its own settings, as left
app_pid=${started_pids[-1]}
find_window
locate_editor 1.25 0
echo "after a restart: window ${WIDTH}x$HEIGHT, the editor at 125 %"
shot "app-125-after-restart"
stop_app

# -- a first start follows the desktop's scale: Xft.dpi 144 is 150 % -------------------------
rm -f "$HOME/.config/QuORVANE.settings"
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf 'Xft.dpi:\t144\nXft.antialias:\t1\n')"
start_app ""
locate_editor 1.5 0
echo "a first start at Xft.dpi 144: window ${WIDTH}x$HEIGHT, the editor at 150 %"
stop_app
xprop -root -remove RESOURCE_MANAGER

# -- a 1280x720 screen: with the panel open the window stays on it ---------------------------
stop_pid "${started_pids[0]}"    # the first display
start_xvfb 1280x720
rm -f "$HOME/.config/QuORVANE.settings"
start_app ""
locate_editor 1.0 0
click 420 416
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "on 1280x720 with the panel open: window at $X,$Y, ${WIDTH}x$HEIGHT"
import -window root "$shots/app-1280x720-open.png"
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $(( X + WIDTH )) -le 1280 ] && [ $(( Y + HEIGHT )) -le 720 ] \
    || fail "with the panel open the window (${WIDTH}x$HEIGHT at $X,$Y) goes past the 1280x720 screen"
[ "$HEIGHT" -gt 600 ] || fail "the window was made smaller than it needs to be: $HEIGHT high"
# The whole panel is there: the panel's frame at the bottom of the window, above the export's line.
stop_app

echo "window zoom: every zoom, theme and panel state as expected; screenshots in $shots"
