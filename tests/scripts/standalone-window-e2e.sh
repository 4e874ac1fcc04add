#!/usr/bin/env bash
# The standalone app's window as a user meets it, in both themes, driven with xdotool on a
# virtual display with a private JACK server: what is loaded (name, length, position), the delta
# and level-match switches, the export with its choices, its progress line, Cancel and the
# name it proposes, and the batch export of several files chosen together (destination, Start,
# each file's result, Cancel). Screenshots of each state go to $QUORVANE_SCREENSHOTS when set.
#
# standalone-window-e2e.sh APP CHAIN_CHECK EDITOR_SNAPSHOT
set -euo pipefail

app=$1
chain_check=$2
editor_snapshot=$3

source "$(dirname "${BASH_SOURCE[0]}")/jack-common.sh"

export HOME="$work_dir/home"
mkdir -p "$HOME/.config" "$HOME/Desktop" "$work_dir/music"
export XDG_CONFIG_HOME="$HOME/.config"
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

has_colour() {   # has_colour NAME X Y W H RRGGBB: some pixel of the area is near the colour
    local count
    count=$(convert "$shots/$1.png" -crop "$4x$5+$2+$3" +repage -fuzz 12% -fill black +opaque "#$6" -fill white -opaque "#$6" \
            -format "%[fx:mean * w * h]" info:)
    [ "${count%.*}" -gt 3 ]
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

batch=$(timeout 10 xdotool search --sync --onlyvisible --name "^Batch Export$" | head -1) || fail "choosing several files offered no batch export"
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
batch=$(timeout 10 xdotool search --sync --onlyvisible --name "^Batch Export$" | head -1) || fail "choosing odd names together offered no batch export"
sleep 0.5
read -r batch_x batch_y batch_w batch_h < <(xdotool getwindowgeometry --shell "$batch" \
    | awk -F= '/^X=/ {x = $2} /^Y=/ {y = $2} /^WIDTH=/ {w = $2} /^HEIGHT=/ {h = $2} END {print x, y, w, h}')
batch_shot batch-odd-offered-dark
batch_click $(( batch_w - 155 )) $(( batch_h - 25 ))
for name in 'Suno 12:30 take' 'Say "hi" mix' '-dash first'; do
    wait_for_file "$work_dir/odd/${name}_cleaned.wav" || fail "\"$name.wav\" chosen with others was not exported"
done

echo "standalone window: switches, captions, export, cancel and batch as expected; screenshots in $shots"
