#!/usr/bin/env bash
# The Studio engine in Ardour 7 headless (its Lua session tool on the dummy backend), playing a
# real audio file from a region: Ardour must compensate the latency the plug-in tells it, and
# its export must be what the renderer writes for the same file with the same amounts.
#   - every amount at 0: the export is the file itself, bit for bit (its click where it was);
#   - the defaults, and every amount at 1: the export lines up with the file (within what the
#     phase alignment moves a channel) and equals the renderer's output for the file (32-bit
#     float, at the file's rate), sample for sample;
#   - each export twice in one session, since a plug-in that has played the file once must
#     start from its beginning again when the transport does, and then Ardour's bounce of the
#     track with its processing, which must equal the renderer's output as the exports do;
#   - the VST3 at each of these, all amounts at 1 at 44.1 kHz too; the LV2 at its defaults, its
#     first export.
# Studio is chosen as QUORVANE_ENGINE=studio makes a new instance start: Ardour's Lua tool does
# not see the unautomated ENGINE parameter, and it hangs loading a VST3 preset file.
#
# ardour-studio-render.sh VST3_BUNDLE LV2_BUNDLE RENDERER COMPARE
set -euo pipefail

vst3_bundle=$1
lv2_bundle=$2
renderer=$3
compare=$4
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lua="$here/ardour-render.lua"
vst3_id="ABCDEF019182FAEB5172766E51727631"
lv2_id="https://quorvane.audio/plugins/repair"

source "$here/ardour-common.sh"

# The file at a rate: 1.5 s of plucked notes with a click, quiet gaps, a top end that stops at
# 16 kHz and the channels a few samples apart. The session at that rate holds it as a region on a
# stereo track: a region of the same length is made by a bounce (Ardour's Lua tool has no
# import), and its two files, one a channel, are replaced by the file's channels.
prepare_session() {
    local rate=$1
    piece="$work_dir/piece-$rate.wav"
    session="$work_dir/session-$rate"
    length=$((rate * 3 / 2))
    [ -d "$session" ] && return 0

    "$compare" make "$piece" "$rate" || fail "cannot write the test file"
    local prepared sources
    prepared=$(timeout 120 ardour7-lua "$lua" prepare "$session" "$length" "$rate" </dev/null 2>&1 || true)
    grep -q '^FAIL' <<<"$prepared" && fail "Ardour's Lua tool: $(grep '^FAIL' <<<"$prepared" | head -1)"
    mapfile -t sources < <(sed -n 's/^SOURCE //p' <<<"$prepared")
    [ "${#sources[@]}" = 2 ] && [ -f "${sources[0]}" ] && [ -f "${sources[1]}" ] \
        || { echo "$prepared" >&2; fail "Ardour made no stereo region"; }
    "$compare" split "$piece" "${sources[0]}" "${sources[1]}" || fail "cannot fill the region's files"
}

# One export of the session with the plug-in on the track and the amounts set through Ardour.
# Ardour's Lua tool now and then dies of a damaged heap; a run that left no export is tried again.
export_case() {
    local kind=$1 out=$2
    shift 2
    local id=$vst3_id
    [ "$kind" = lv2 ] && id=$lv2_id
    local attempt output="" written=""
    for attempt in 1 2 3; do
        rm -rf "$session/export"
        mkdir -p "$session/export/1" "$session/export/2"
        output=$(QUORVANE_ENGINE=studio timeout 120 ardour7-lua "$lua" render "$session" "$kind" "$id" "$(basename "$out" .wav)" "$length" "$@" </dev/null 2>&1 || true)
        grep -q '^FAIL' <<<"$output" && fail "Ardour's Lua tool: $(grep '^FAIL' <<<"$output" | head -1)"
        written=$(find "$session/export/1" -name '*.wav' | head -1)
        again=$(find "$session/export/2" -name '*.wav' | head -1)
        grep -q '^EXPORTED' <<<"$output" && [ -n "$written" ] && [ -n "$again" ] \
            && [ "$(grep -c '^BOUNCED' <<<"$output")" = 2 ] && break
        echo "  (Ardour's Lua tool exported nothing, attempt $attempt)"
        written=""
    done
    [ -n "$written" ] || fail "Ardour exported nothing"
    mv "$written" "$out"
    mv "$again" "${out%.wav}-again.wav"
    mapfile -t bounced < <(sed -n 's/^BOUNCED //p' <<<"$output")
    [ "${#bounced[@]}" = 2 ] || fail "Ardour's bounce made no stereo region"
    "$compare" join "${out%.wav}-bounce.wav" "${bounced[@]}" || fail "cannot read Ardour's bounce"
    latency_line=$(sed -n 's/^LATENCY //p' <<<"$output" | head -1)
}

figure() { sed -n "s/^$1 //p" <<<"$2"; }

labels=("PHASE ALIGNMENT" "TRANSIENT RESTORE" "BLEED CLEANUP" "STEREO DRIFT" "HF AIR SYNTH" "TAPE SATURATION" "ROOM COUPLING")
names=(phaseAlignment transientRestore bleedCleanup stereoDrift hfAirSynth tapeSaturation roomCoupling)

# name | plug-in | session rate | the seven amounts ("-" leaves the plug-in's default) | the
# largest difference allowed from the renderer's output | what is checked: every export and the
# bounce, or only the first export. The engine gives the same bits for the same input whatever the blocks, and
# Ardour's float path adds nothing at unity gain, so no difference is allowed. The LV2's amounts
# are properties, which Ardour's Lua tool neither lists nor sets: it runs at its defaults. Ardour
# tells the LV2 that its transport started two cycles after the audio has begun and does not
# activate it anew for an export, so a second playback in one session runs on from the first.
cases=(
    "zero|vst3|48000|0 0 0 0 0 0 0|0|all"
    "defaults|vst3|48000|- - - - - - -|0|all"
    "full|vst3|48000|1 1 1 1 1 1 1|0|all"
    "full-44k|vst3|44100|1 1 1 1 1 1 1|0|all"
    "lv2-defaults|lv2|48000|- - - - - - -|0|first"
)

for entry in "${cases[@]}"; do
    IFS='|' read -r name kind rate amounts allowed checked <<<"$entry"
    read -r -a values <<<"$amounts"
    ardour_args=() render_args=()
    for i in "${!values[@]}"; do
        [ "${values[$i]}" = - ] && continue
        ardour_args+=("${labels[$i]}=${values[$i]}")
        render_args+=(--set "${names[$i]}=${values[$i]}")
    done
    echo "== $name"
    prepare_session "$rate"

    export_case "$kind" "$work_dir/ardour-$name.wav" "${ardour_args[@]}"
    read -r plugin_latency track_latency <<<"$latency_line"
    awk -v l="$plugin_latency" 'BEGIN { exit !(l > 0 && l <= 2048) }' \
        || fail "$name: Ardour holds a latency of \"$plugin_latency\" samples for Studio; expected 1 to 2048"
    [ "$track_latency" = "$plugin_latency" ] \
        || fail "$name: the track's latency is $track_latency, the plug-in's $plugin_latency: Ardour does not compensate it"
    echo "  Ardour holds the plug-in's latency of $plugin_latency samples for the track"

    "$renderer" --engine studio "${render_args[@]}" --bit-depth 32 --rate source --quiet --force \
        -o "$work_dir/render-$name.wav" "$piece" </dev/null || fail "$name: the renderer failed"

    # Lined up with the file: Ardour's export against the file, and against the renderer's output.
    against_file=$("$compare" compare "$piece" "$work_dir/ardour-$name.wav") || fail "$name: cannot compare"
    # The phase alignment moves a channel by up to 1 ms to line it up with the other; a latency
    # left in would show as the whole of it.
    awk -v l="$(figure LAG "$against_file")" -v r="$rate" 'BEGIN { exit !(l >= -r / 1000 && l <= r / 1000) }' \
        || fail "$name: Ardour's export lags the file by $(figure LAG "$against_file") samples"
    against_render=$("$compare" compare "$work_dir/render-$name.wav" "$work_dir/ardour-$name.wav") || fail "$name: cannot compare"
    difference=$(figure MAX_ABS_DIFF "$against_render")
    echo "  against the file: lag $(figure LAG "$against_file"), largest difference $(figure MAX_ABS_DIFF "$against_file")"
    echo "  against the renderer: lag $(figure LAG "$against_render"), largest difference $difference (first at frame $(figure FIRST_DIFF "$against_render"))"
    [ "$(figure LAG "$against_render")" = 0 ] || fail "$name: Ardour's export lags the renderer's by $(figure LAG "$against_render") samples"

    awk -v d="$difference" -v a="$allowed" 'BEGIN { exit !(d <= a) }' \
        || fail "$name: Ardour's export differs from the renderer's by up to $difference (allowed $allowed)"

    if [ "$checked" = first ]; then
        continue
    fi

    # The second export of the same session: the plug-in has played the file once already, and
    # starts from the beginning again when the transport does.
    again=$("$compare" compare "$work_dir/render-$name.wav" "$work_dir/ardour-$name-again.wav") || fail "$name: cannot compare"
    echo "  the second export against the renderer: lag $(figure LAG "$again"), largest difference $(figure MAX_ABS_DIFF "$again")"
    awk -v d="$(figure MAX_ABS_DIFF "$again")" -v a="$allowed" 'BEGIN { exit !(d <= a) }' \
        || fail "$name: Ardour's second export differs from the renderer's by up to $(figure MAX_ABS_DIFF "$again") (allowed $allowed)"

    # Ardour's bounce of the track with its processing, a region of its own.
    bounce=$("$compare" compare "$work_dir/render-$name.wav" "$work_dir/ardour-$name-bounce.wav") || fail "$name: cannot compare"
    echo "  the bounce with processing against the renderer: lag $(figure LAG "$bounce"), largest difference $(figure MAX_ABS_DIFF "$bounce")"
    [ "$(figure LAG "$bounce")" = 0 ] || fail "$name: Ardour's bounce lags the renderer's output by $(figure LAG "$bounce") samples"
    awk -v d="$(figure MAX_ABS_DIFF "$bounce")" -v a="$allowed" 'BEGIN { exit !(d <= a) }' \
        || fail "$name: Ardour's bounce differs from the renderer's output by up to $(figure MAX_ABS_DIFF "$bounce") (allowed $allowed)"

    if [ "$name" = zero ]; then
        [ "$(figure MAX_ABS_DIFF "$against_file")" = "0.000000000" ] \
            || fail "zero: with every amount at 0 Ardour's export is not the file itself"
        echo "  every amount at 0: the export is the file, bit for bit"
    fi
done

echo "PASS"
