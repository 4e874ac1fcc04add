#!/usr/bin/env bash
# The standalone app's window as a user meets it, in both themes, driven with xdotool on a
# virtual display with a private JACK server: what is loaded (name, length, position), the delta
# and level-match switches, the export with its choices, its progress line, Cancel and the
# name it proposes, the batch export of several files chosen together (destination, Start,
# each file's result, Cancel, a preset per stem by its name), a preset saved through the real
# dialog and chosen again from the menu, and loop playback round a range Shift-dragged on the
# waveform. Screenshots of each state go to $QUORVANE_SCREENSHOTS when set.
#
# standalone-window-e2e.sh APP CHAIN_CHECK EDITOR_SNAPSHOT RENDERER
set -euo pipefail

app=$1
chain_check=$2
editor_snapshot=$3
renderer=$4

source "$(dirname "${BASH_SOURCE[0]}")/jack-common.sh"

export HOME="$work_dir/home"
mkdir -p "$HOME/.config" "$HOME/Desktop" "$work_dir/music"
export XDG_CONFIG_HOME="$HOME/.config"
# The user's presets go to the data folder: a private one, not the default under HOME, so the
# test shows the app follows the setting.
export XDG_DATA_HOME="$work_dir/data"
presets="$XDG_DATA_HOME/QuORVANE/Presets"
export NO_AT_BRIDGE=1
shots=${QUORVANE_SCREENSHOTS:-$work_dir/shots}
mkdir -p "$shots"

start_xvfb
start_jack 48000 512
write_app_settings '<VALUE name="shouldMuteInput" val="0"/>'

# An upper-case extension, as files come off some systems, and a long file to cancel.
"$chain_check" signal "$work_dir/music/Lead Vocals.WAV" 5 23
sox -n -r 48000 -c 2 -b 24 "$work_dir/music/long.wav" synth 600 sine 220 sine 330 </dev/null

start_bg "$app" >"$work_dir/app.log" 2>&1
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^QuORVANE$' | head -1) || fail "the app's window did not appear"

eval "$(xdotool getwindowgeometry --shell "$window")"
border=$(( (WIDTH - 840) / 2 ))
editor_x=$(( X + border ))
editor_y=$(( Y + HEIGHT - 560 - border ))

click() {   # click X Y, in editor pixels
    xdotool mousemove $(( editor_x + $1 )) $(( editor_y + $2 ))
    sleep 0.05
    xdotool click 1
}

shot() {    # shot NAME: the editor as on screen
    xdotool mousemove 1270 1010
    sleep 0.4
    import -window root -crop "840x560+$editor_x+$editor_y" +repage "$shots/$1.png"
}

pixel() {   # pixel NAME X Y: the colour of an editor pixel in a screenshot, as #RRGGBB
    convert "$shots/$1.png" -format "%[hex:p{$2,$3}]" info: | cut -c1-6
}

# True when the pixel's colour lies within 40 of the given one in every channel.
near() {
    local a=$1 b=$2
    for i in 0 2 4; do
        local x=$(( 16#${a:$i:2} )) y=$(( 16#${b:$i:2} ))
        [ $(( x > y ? x - y : y - x )) -le 40 ] || return 1
    done
}

has_colour() {   # has_colour NAME X Y W H RRGGBB [FUZZ]: some pixel of the area is near the colour
    local count
    count=$(convert "$shots/$1.png" -crop "$4x$5+$2+$3" +repage -fuzz "${7:-12%}" -fill black +opaque "#$6" -fill white -opaque "#$6" \
            -format "%[fx:mean * w * h]" info:)
    [ "${count%.*}" -gt 3 ]
}

# A window by its title, as soon as it shows. xdotool's own wait gives up with an X error when a
# window it looks at goes away meanwhile (a dialog closing as the next window opens): asked again.
wait_for_window() {   # wait_for_window TITLE SECONDS: prints its id
    local found
    for _ in $(seq $(( $2 * 10 ))); do
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
        [ -n "$found" ] && { echo "$found"; return 0; }
        sleep 0.1
    done
    return 1
}

wait_for_file() {
    for _ in $(seq 200); do [ -s "$1" ] && return 0; sleep 0.1; done
    return 1
}

export_with_defaults() {    # the settings dialog as offered, then the save dialog's own proposal
    click 528 27
    local settings
    settings=$(timeout 10 xdotool search --sync --onlyvisible --name "Export Clean File Settings" | head -1) \
        || fail "no export settings dialog"
    xdotool windowfocus --sync "$settings"
    sleep 0.3
    import -window root "$shots/$1.png"
    xdotool key Return
}

# -- loaded: the whole window against the editor painted off screen in the same state -------
shot empty-dark
click 365 27                                   # "Load Audio / Stem": an upper-case .WAV is offered
answer_file_dialog "Select AI Track or Stem" "$work_dir/music/Lead Vocals.WAV"
sleep 2
click 460 27                                   # "Pause"
sleep 0.5
click $(( 25 + 730 / 2 )) 150                  # half-way into the waveform
sleep 0.5
shot loaded-dark
(cd "$(dirname "$app")" && "$editor_snapshot" "$work_dir/music/Lead Vocals.WAV" $(( 25 + 730 / 2 )) 0 "$shots/expected-loaded-dark.png")
different=$(compare -metric AE -fuzz 10% "$shots/loaded-dark.png" "$shots/expected-loaded-dark.png" "$work_dir/difference.png" 2>&1 || true)
echo "pixels that differ from the off-screen painting: $different"
[ "$different" -le 2000 ] || fail "the window differs from the off-screen painting in $different pixels"

# -- the delta switch, lit and said in the waveform box ------------------------------------
click 71 463
sleep 0.4
shot delta-dark
near "$(pixel delta-dark 745 106)" ff4fd8 || fail "no DELTA badge in the waveform box with the switch on"
near "$(pixel delta-dark 29 463)" ff4fd8 || fail "the delta switch's dot is not lit"
click 71 463
sleep 0.4
shot delta-off-dark
near "$(pixel delta-off-dark 745 106)" ff4fd8 && fail "the DELTA badge stays after the switch is off"

# -- match level: its figure appears once measured -----------------------------------------
click 201 463
sleep 3
shot matched-dark
near "$(pixel matched-dark 149 463)" 4fe3ff || fail "the match level switch's dot is not lit"

# -- the light theme: the same controls, the same places ----------------------------------
click 736 27
sleep 0.5
shot loaded-light
near "$(pixel loaded-light 5 300)" e0e0ec || fail "the theme did not switch to light"
click 71 463
sleep 0.4
shot delta-light
near "$(pixel delta-light 745 106)" ff4fd8 || fail "no DELTA badge in the light theme"
click 71 463

# -- export with what is offered: NAME_cleaned.wav beside the source -----------------------
export_with_defaults settings-light
answer_file_dialog "Export Clean Audio File"
wait_for_file "$work_dir/music/Lead Vocals_cleaned.wav" || fail "the export did not land beside the source as Lead Vocals_cleaned.wav"
sleep 1
shot saved-light

# -- the export's new choices, by clicks: FLAC, named for it ------------------------------
click 528 27
settings=$(timeout 10 xdotool search --sync --onlyvisible --name "Export Clean File Settings" | head -1) \
    || fail "no export settings dialog"
read -r dialog_x dialog_y < <(xdotool getwindowgeometry --shell "$settings" | awk -F= '/^X=/ {x = $2} /^Y=/ {y = $2} END {print x, y}')
sleep 0.3
dialog_click() {    # dialog_click X Y, in the settings dialog's pixels
    xdotool mousemove $(( dialog_x + $1 )) $(( dialog_y + $2 ))
    sleep 0.05
    xdotool click 1
}
dialog_click 174 218                           # the format box: its menu opens on the current choice
sleep 0.6
xdotool key Down                               # WAV, then FLAC
sleep 0.2
xdotool key Return
sleep 0.4
import -window root "$shots/settings-flac-light.png"
dialog_click 124 264                           # "Export"
answer_file_dialog "Export Clean Audio File"
wait_for_file "$work_dir/music/Lead Vocals_cleaned.flac" || fail "choosing FLAC did not export Lead Vocals_cleaned.flac beside the source"
sleep 0.5
[ "$(head -c 4 "$work_dir/music/Lead Vocals_cleaned.flac")" = fLaC ] || fail "Lead Vocals_cleaned.flac is no FLAC file"

# -- names as generators make them, through the real dialog: a colon, a quote, a leading dash --
mkdir -p "$work_dir/odd-one" "$work_dir/odd"
"$chain_check" signal "$work_dir/odd-one/Suno 12:30 take.wav" 2 41
for name in 'Suno 12:30 take' 'Say "hi" mix' '-dash first'; do
    "$chain_check" signal "$work_dir/odd/$name.wav" 2 42
done
click 365 27
answer_file_dialog "Select AI Track or Stem" "$work_dir/odd-one/Suno 12:30 take.wav"
sleep 1.5
export_with_defaults settings-colon-light
answer_file_dialog "Export Clean Audio File"
# The settings offer the last export's choices again: FLAC.
wait_for_file "$work_dir/odd-one/Suno 12:30 take_cleaned.flac" || fail "a name with a colon did not load from the dialog"
sleep 1

# -- a long export, cancelled midway: nothing is left -------------------------------------
click 365 27
answer_file_dialog "Select AI Track or Stem" "$work_dir/music/long.wav"
sleep 1
export_with_defaults settings-again-light
answer_file_dialog "Export Clean Audio File"
sleep 0.3
shot exporting-light
click 780 510                                  # Cancel
sleep 1.5
shot cancelled-light
leftovers=$(ls -A "$work_dir/music" | grep -v -x -e 'Lead Vocals.WAV' -e 'Lead Vocals_cleaned.wav' -e 'Lead Vocals_cleaned.flac' -e 'long.wav' || true)
[ -z "$leftovers" ] || fail "a cancelled export left $leftovers"

# -- many files at once: chosen together in the load dialog, exported as a batch -----------
# A good file, another, and a damaged one; the destination, chosen by clicks, holds the result
# of one of them already, which must stay as it is.
mkdir -p "$work_dir/stems" "$work_dir/out"
"$chain_check" signal "$work_dir/stems/bass.wav" 2 31
"$chain_check" signal "$work_dir/stems/drums.wav" 2 32
echo "these are lyrics, not audio" >"$work_dir/stems/lyrics.wav"
echo "made before" >"$work_dir/out/drums_cleaned.wav"

choose_all_in() {   # choose_all_in FOLDER: every file of the folder, chosen together in the load dialog
    local dialog load_x load_y
    click 365 27
    dialog=$(timeout 15 xdotool search --sync --onlyvisible --name "Select AI Track or Stem" | head -1) || fail "no load dialog"
    sleep 0.5
    xdotool windowfocus --sync "$dialog"
    xdotool key --clearmodifiers ctrl+l
    sleep 0.2
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 5 "$1/"
    sleep 0.3
    xdotool key Return
    sleep 0.8
    read -r load_x load_y < <(xdotool getwindowgeometry --shell "$dialog" | awk -F= '/^X=/ {x = $2} /^Y=/ {y = $2} END {print x, y}')
    xdotool mousemove $(( load_x + 600 )) $(( load_y + 83 ))   # the first file in the list, then all of them
    sleep 0.05
    xdotool click 1
    sleep 0.2
    xdotool key --clearmodifiers ctrl+a
    sleep 0.3
    import -window root "$shots/$2.png"
    xdotool key Return
    for _ in $(seq 20); do xdotool search --onlyvisible --name "Select AI Track or Stem" >/dev/null 2>&1 || break; sleep 0.1; done
}
choose_all_in "$work_dir/stems" batch-chosen-light

batch=$(wait_for_window "^Batch Export$" 10) || fail "choosing several files offered no batch export"
sleep 0.5
read -r batch_x batch_y batch_w batch_h < <(xdotool getwindowgeometry --shell "$batch" \
    | awk -F= '/^X=/ {x = $2} /^Y=/ {y = $2} /^WIDTH=/ {w = $2} /^HEIGHT=/ {h = $2} END {print x, y, w, h}')
batch_click() {    # batch_click X Y, in the batch window's pixels
    xdotool mousemove $(( batch_x + $1 )) $(( batch_y + $2 ))
    sleep 0.05
    xdotool click 1
}
batch_shot() {
    xdotool mousemove 1270 1010
    sleep 0.4
    import -window root -crop "${batch_w}x${batch_h}+$batch_x+$batch_y" +repage "$shots/$1.png"
}
batch_shot batch-offered-light
batch_click 333 25                             # "Folder..."
answer_file_dialog "Choose the Destination Folder" "$work_dir/out/"
sleep 0.5
batch_shot batch-folder-light
batch_click $(( batch_w - 155 )) $(( batch_h - 25 ))   # "Start", at the lower right beside "Cancel"
for _ in $(seq 100); do [ -s "$work_dir/out/bass_cleaned.wav" ] && break; sleep 0.1; done
sleep 1.5
batch_shot batch-done-light
[ -s "$work_dir/out/bass_cleaned.wav" ] || fail "the batch did not write bass_cleaned.wav into the chosen folder"
[ "$(cat "$work_dir/out/drums_cleaned.wav")" = "made before" ] || fail "the batch replaced drums_cleaned.wav"
[ -e "$work_dir/out/lyrics_cleaned.wav" ] && fail "the batch wrote something for the damaged lyrics.wav"
# The list's rows, 24 pixels from y 69, say each result in its colour: written green, not written pink.
has_colour batch-done-light 166 70 300 22 2bdca4 || fail "the batch list does not show bass.wav as written"
# drums_cleaned.wav exists: skipped, as the renderer does, and not in the failure colour.
has_colour batch-done-light 166 94 300 22 ff4fd8 && fail "the batch list shows the skipped drums.wav as a failure"
has_colour batch-done-light 166 118 300 22 ff4fd8 || fail "the batch list does not show lyrics.wav as not written"

# The dark theme reaches the batch window too.
click 736 27
sleep 0.6
batch_shot batch-done-dark
near "$(pixel batch-done-dark 5 5)" 150f26 || fail "the batch window did not follow the dark theme"
leftovers=$( (ls -A "$work_dir/stems"; ls -A "$work_dir/out") | grep -v -x -e bass.wav -e drums.wav -e lyrics.wav -e drums_cleaned.wav -e bass_cleaned.wav || true)
[ -z "$leftovers" ] || fail "the batch left $leftovers"

# -- a batch cancelled by its button while the long file is written: nothing of it is left ---
mkdir -p "$work_dir/out2"
choose_all_in "$work_dir/music" batch-chosen-again-dark
sleep 0.5
batch_click 333 25
answer_file_dialog "Choose the Destination Folder" "$work_dir/out2/"
sleep 0.5
batch_click $(( batch_w - 155 )) $(( batch_h - 25 ))
for _ in $(seq 200); do [ -s "$work_dir/out2/Lead Vocals_cleaned.wav" ] && break; sleep 0.05; done
# At once: the long file takes only a few seconds.
import -window root -crop "${batch_w}x${batch_h}+$batch_x+$batch_y" +repage "$shots/batch-running-dark.png"
batch_click $(( batch_w - 57 )) $(( batch_h - 25 ))    # "Cancel"
sleep 2
batch_shot batch-cancelled-dark
[ -s "$work_dir/out2/Lead Vocals_cleaned.wav" ] || fail "the batch did not write Lead Vocals_cleaned.wav before the cancel"
[ -e "$work_dir/out2/long_cleaned.wav" ] && fail "the cancelled batch left long_cleaned.wav"
leftovers=$(ls -A "$work_dir/out2" | grep -v -x -e 'Lead Vocals_cleaned.wav' -e 'Lead Vocals_cleaned_cleaned.wav' || true)
[ -z "$leftovers" ] || fail "the cancelled batch left $leftovers"

# -- the same awkward names chosen together: each is written beside its source ------------
choose_all_in "$work_dir/odd" batch-odd-names-dark
batch=$(wait_for_window "^Batch Export$" 10) || fail "choosing odd names together offered no batch export"
sleep 0.5
read -r batch_x batch_y batch_w batch_h < <(xdotool getwindowgeometry --shell "$batch" \
    | awk -F= '/^X=/ {x = $2} /^Y=/ {y = $2} /^WIDTH=/ {w = $2} /^HEIGHT=/ {h = $2} END {print x, y, w, h}')
batch_shot batch-odd-offered-dark
batch_click $(( batch_w - 155 )) $(( batch_h - 25 ))
for name in 'Suno 12:30 take' 'Say "hi" mix' '-dash first'; do
    wait_for_file "$work_dir/odd/${name}_cleaned.wav" || fail "\"$name.wav\" chosen with others was not exported"
done

read_batch_geometry() {
    batch=$(wait_for_window "^Batch Export$" 10) || fail "$1"
    sleep 0.5
    read -r batch_x batch_y batch_w batch_h < <(xdotool getwindowgeometry --shell "$batch" \
        | awk -F= '/^X=/ {x = $2} /^Y=/ {y = $2} /^WIDTH=/ {w = $2} /^HEIGHT=/ {h = $2} END {print x, y, w, h}')
}
close_batch_window() {   # by its own Close button, at the right of the row of choices
    batch_click $(( batch_w - 57 )) $(( batch_h - 75 ))
    for _ in $(seq 20); do xdotool search --onlyvisible --name "^Batch Export$" >/dev/null 2>&1 || return 0; sleep 0.1; done
    fail "the batch window's Close button did not close it"
}
# The knobs' panel of two screenshots: how many pixels differ.
knobs_differ() {
    convert "$shots/$1.png" -crop 810x175+15+218 +repage "$work_dir/knobs-a.png"
    convert "$shots/$2.png" -crop 810x175+15+218 +repage "$work_dir/knobs-b.png"
    compare -metric AE -fuzz 8% "$work_dir/knobs-a.png" "$work_dir/knobs-b.png" null: 2>&1 || true
}
close_batch_window

# -- a preset of one's own: saved through the real dialog, listed under the built-in ones -----
click 197 27                                   # ">": from Default to the first built-in preset
sleep 0.4
xdotool mousemove $(( editor_x + 170 )) $(( editor_y + 308 ))   # the first knob, turned down a little
xdotool mousedown 1
for _ in 1 2 3; do xdotool mousemove_relative -- 0 6; sleep 0.05; done
xdotool mouseup 1
sleep 0.4
shot preset-made-dark
click 234 27                                   # "Save": the dialog opens in the user's preset folder
dialog=$(wait_for_window "Save Preset" 15) || fail "no save preset dialog"
sleep 0.5
xdotool windowfocus --sync "$dialog"
import -window root "$shots/preset-save-dialog-dark.png"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "My Mix.xml"
sleep 0.3
xdotool key Return
wait_for_file "$presets/My Mix.xml" || fail "Save did not offer the user's preset folder $presets"
grep -q 'repairAmount=' "$presets/My Mix.xml" || fail "My Mix.xml holds no amounts"
sleep 0.5

# The box's menu: Default, the six built-in presets, then under a heading the user's. The menu
# opens with nothing lit while the amounts are changed: the first Down lights Default.
click 110 27
sleep 0.6
xdotool key Down Return
sleep 0.6
shot preset-default-dark
[ "$(knobs_differ preset-made-dark preset-default-dark)" -gt 200 ] || fail "choosing Default did not change the knobs"
click 110 27
sleep 0.6
for _ in 1 2 3 4 5 6 7; do xdotool key Down; sleep 0.05; done   # past the six and the heading
sleep 0.3
import -window root "$shots/preset-menu-dark.png"
xdotool key Return
sleep 0.6
shot preset-chosen-dark
differ=$(knobs_differ preset-made-dark preset-chosen-dark)
echo "knob pixels that differ between the preset saved and the preset chosen again: $differ"
[ "$differ" -le 40 ] || fail "choosing My Mix from the menu did not bring back the amounts saved"

# -- a preset per stem by its name, in the batch window --------------------------------------
mkdir -p "$work_dir/named"
"$chain_check" signal "$work_dir/named/Song_drums.wav" 2 51
"$chain_check" signal "$work_dir/named/vocals take 2.wav" 2 52
"$chain_check" signal "$work_dir/named/keys.wav" 2 53
choose_all_in "$work_dir/named" batch-named-chosen-dark
read_batch_geometry "choosing files named as stems offered no batch export"
batch_click 260 $(( batch_h - 75 ))            # "Preset by stem name", beside "Replace existing files"
sleep 0.3
batch_shot batch-named-offered-dark
batch_click $(( batch_w - 155 )) $(( batch_h - 25 ))
for name in Song_drums 'vocals take 2' keys; do
    wait_for_file "$work_dir/named/${name}_cleaned.wav" || fail "the batch did not write ${name}_cleaned.wav"
done
sleep 1.5
batch_shot batch-named-done-dark
# The renderer with the same amounts (the preset just chosen) and the same rule writes the same bytes.
mkdir -p "$work_dir/rendered"
"$renderer" --quiet --preset-file "$presets/My Mix.xml" --preset-by-name --out-dir "$work_dir/rendered" \
    "$work_dir/named/Song_drums.wav" "$work_dir/named/vocals take 2.wav" "$work_dir/named/keys.wav" </dev/null
for name in Song_drums 'vocals take 2' keys; do
    cmp -s "$work_dir/named/${name}_cleaned.wav" "$work_dir/rendered/${name}_cleaned.wav" \
        || fail "${name}.wav in the batch is not what the renderer writes with --preset-by-name"
done
# And the names mattered: without the rule the drums would have had the amounts of My Mix.
"$renderer" --quiet --preset-file "$presets/My Mix.xml" -o "$work_dir/rendered/plain drums.wav" "$work_dir/named/Song_drums.wav" </dev/null
cmp -s "$work_dir/named/Song_drums_cleaned.wav" "$work_dir/rendered/plain drums.wav" \
    && fail "Song_drums.wav got the amounts set, not the drums preset"
close_batch_window

# -- loop playback round a range Shift-dragged on the waveform, in both themes ---------------
click 365 27
answer_file_dialog "Select AI Track or Stem" "$work_dir/music/Lead Vocals.WAV"
sleep 1.5
click 583 27                                   # "Loop"
sleep 0.2
shift_drag() {   # shift_drag FROM TO: across the waveform box, in editor columns
    xdotool mousemove $(( editor_x + $1 )) $(( editor_y + 150 ))
    xdotool keydown shift
    sleep 0.05
    xdotool mousedown 1
    for step in 1 2 3 4 5; do
        xdotool mousemove $(( editor_x + $1 + ($2 - $1) * step / 5 )) $(( editor_y + 150 ))
        sleep 0.03
    done
    xdotool mouseup 1
    xdotool keyup shift
}
shift_drag 200 400

# The play head's column: the one of the box's middle rows (clear of the view switch and the
# captions) most of whose pixels are the line's colour.
playhead_x() {   # playhead_x NAME RRGGBB
    # Marked first in a colour the window never shows, so that a black line can be told too.
    convert "$shots/$1.png" -crop 730x64+25+120 +repage -fuzz 10% -fill "#ff00ff" -opaque "#$2" \
        -fuzz 0 -fill black +opaque "#ff00ff" -fill white -opaque "#ff00ff" -colorspace gray -scale 730x1! -depth 8 txt:- \
        | awk -F'[,:() ]+' 'NR > 1 && $4 > best {best = $4; x = $1} END {if (best > 150) print x + 25; else print -1}'
}

check_loop() {   # check_loop THEME PLAYHEAD_COLOUR TINTED_WAVEFORM
    local theme=$1 line=$2 tinted=$3 positions=() wrapped=0
    for i in 1 2 3 4 5 6 7; do
        shot "loop-$i-$theme"
        positions+=("$(playhead_x "loop-$i-$theme" "$line")")
        sleep 0.25
    done
    echo "play head columns over about four seconds ($theme): ${positions[*]}"
    for i in "${!positions[@]}"; do
        local x=${positions[$i]}
        [ "$x" -ge 197 ] && [ "$x" -le 403 ] || fail "the play head left the loop range ($theme): column $x in loop-$((i + 1))-$theme"
        [ "$i" -gt 0 ] && [ "$x" -lt "${positions[$((i - 1))]}" ] && wrapped=1
    done
    [ "$wrapped" = 1 ] || fail "the play head never went back to the range's start ($theme): ${positions[*]}"
    [ "$(printf '%s\n' "${positions[@]}" | sort -u | wc -l)" -ge 3 ] || fail "the play head did not move ($theme)"
    # The span is shaded over the waveform, its edges drawn; nothing beyond it is. The shaded
    # green lies close to the plain one: told apart with a finer tolerance.
    has_colour "loop-1-$theme" 205 100 190 100 "$tinted" 5% || fail "no shaded span over the waveform in the range ($theme)"
    has_colour "loop-1-$theme" 420 100 330 100 "$tinted" 5% && fail "the shading runs on past the range's end ($theme)"
    has_colour "loop-1-$theme" 25 100 170 100 "$tinted" 5% && fail "the shading starts before the range ($theme)"
    has_colour "loop-1-$theme" 197 100 6 100 8a5cff || fail "no edge at the range's start ($theme)"
    has_colour "loop-1-$theme" 396 100 7 100 8a5cff || fail "no edge at the range's end ($theme)"
    has_colour "loop-1-$theme" 566 14 34 26 ffb347 || fail "the Loop switch is not lit while on ($theme)"
}
check_loop dark ffffff 47b4bf
click 736 27                                   # the light theme
sleep 0.6
check_loop light 000000 3ec3b7

# A double-click clears the range; playback goes on round the whole file.
xdotool mousemove $(( editor_x + 600 )) $(( editor_y + 150 ))
sleep 0.05
xdotool click --repeat 2 --delay 80 1
sleep 0.5
shot loop-cleared-light
has_colour loop-cleared-light 205 100 190 100 3ec3b7 5% && fail "a double-click did not clear the range"
cleared_at=$(playhead_x loop-cleared-light 000000)
[ "$cleared_at" -ge 600 ] || fail "after the double-click at column 600 the play head is at column $cleared_at"

# So does Escape, for a range dragged leftwards.
shift_drag 400 200
sleep 0.4
shot loop-again-light
has_colour loop-again-light 205 100 190 100 3ec3b7 5% || fail "a Shift-drag leftwards drew no range"
xdotool key Escape
sleep 0.4
shot loop-escaped-light
has_colour loop-escaped-light 205 100 190 100 3ec3b7 5% && fail "Escape did not clear the range"

echo "standalone window: switches, captions, export, cancel, batch, presets and loop as expected; screenshots in $shots"
