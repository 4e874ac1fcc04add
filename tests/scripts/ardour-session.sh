#!/usr/bin/env bash
# The plug-ins in Ardour 7 as a user runs it headless: its Lua session tool on the dummy
# backend. Ardour must list the seven amounts (and, for the VST3, the bypass) among the
# plug-in's controls with their defaults and the programs among its presets, and an amount set
# through Ardour must change the exported audio exactly as the same amount set through the
# plug-in's state: the session is exported once bypassed (the plug-in's input, exactly) and
# once with the amount set, and the second must be the first run through a processor whose
# state carries the amount, bit for bit.
#
# ardour-session.sh VST3_BUNDLE LV2_BUNDLE STATE_RENDER_CHECK
set -euo pipefail

vst3_bundle=$1
lv2_bundle=$2
render_check=$3
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lua="$here/ardour-session.lua"
vst3_id="ABCDEF019182FAEB5172766E51727631"
lv2_id="https://quorvane.audio/plugins/repair"

source "$here/ardour-common.sh"
cp "$here/ardour-test-signal.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"

run_lua() {
    local log="$work_dir/lua-$RANDOM.log"
    timeout 300 ardour7-lua "$lua" "$@" </dev/null >"$log" 2>&1 || true
    if grep -q '^FAIL\|^Error:' "$log"; then
        cat "$log" >&2
        fail "Ardour's Lua tool: $(grep '^FAIL\|^Error:' "$log" | head -1)"
    fi
    grep '^CONTROL \|^PRESET \|^EXPORTED \|^LATENCY ' "$log" || true
}

# Runs one export and leaves it at the given path.
export_session() {
    local kind=$1 id=$2 out=$3
    shift 3
    local session="$work_dir/session-$(basename "$out" .wav)"
    local line="" attempt output=""
    # Ardour's Lua tool now and then dies of a damaged heap, during an export or while closing the
    # session, with either plug-in; a run that left no export is tried again, and said so.
    for attempt in 1 2 3; do
        rm -rf "$session"
        output=$(run_lua export "$kind" "$id" "$session" "$(basename "$out" .wav)" "$@")
        line=$(grep '^EXPORTED' <<<"$output" || true)
        [ -n "$line" ] && [ -n "$(find "$session/export" -name '*.wav' 2>/dev/null)" ] && break
        echo "  (Ardour's Lua tool exported nothing, attempt $attempt)"
    done
    [ -n "$line" ] || fail "$kind: Ardour exported nothing"
    local written
    written=$(find "$session/export" -name '*.wav' | head -1)
    [ -f "$written" ] || fail "$kind: no exported file in $session/export"
    mv "$written" "$out"
    exported_latency=$(sed -n 's/^LATENCY //p' <<<"$output" | head -1)
}

expect_control() {
    local listing=$1 label=$2 default=$3
    local line
    line=$(grep -F "|$label|" <<<"$listing" | head -1 || true)
    [ -n "$line" ] || fail "$kind: Ardour shows no control \"$label\""
    IFS='|' read -r _ _ lower upper normal value <<<"$line"
    awk -v l="$lower" -v u="$upper" -v n="$normal" -v v="$value" -v d="$default" \
        'BEGIN { e = 1e-6; exit !((l+0) > -e && (l+0) < e && (u-1) > -e && (u-1) < e && (n-d) > -e && (n-d) < e && (v-d) > -e && (v-d) < e) }' \
        || fail "$kind: \"$label\" is $lower..$upper, default $normal, value $value; expected 0..1 and $default"
    echo "  $label: 0..1, default $default"
}

amounts=("PHASE ALIGNMENT=0.5" "TRANSIENT RESTORE=0.3" "BLEED CLEANUP=0.4" "STEREO DRIFT=0.2"
         "HF AIR SYNTH=0.3" "TAPE SATURATION=0.2" "ROOM COUPLING=0.2")
programs=("Default" "Best for Bass" "Best for Drums" "Best for Full Track" "Best for Guitar" "Best for Synths" "Best for Vocals")

for kind in vst3 lv2; do
    id=$vst3_id
    [ "$kind" = lv2 ] && id=$lv2_id
    echo "== $kind"

    listing=$(run_lua list "$kind" "$id" "$work_dir/list-$kind" "${programs[@]}")
    echo "$listing" | sed 's/^/  ardour: /'

    for program in "${programs[@]}"; do
        grep -q "^PRESET $program|" <<<"$listing" || fail "$kind: Ardour has no preset \"$program\""
    done

    echo "  presets: all seven programs"

    bypass_label="Bypass"
    [ "$kind" = lv2 ] && bypass_label="Enabled"

    if grep -qF '|TRANSIENT RESTORE|' <<<"$listing"; then
        reachable=yes
        for entry in "${amounts[@]}"; do
            expect_control "$listing" "${entry%%=*}" "${entry#*=}"
        done
    else
        # Ardour shows an LV2 plug-in's patch properties in its generic window and automates them,
        # but its Lua tool lists and sets only control ports.
        [ "$kind" = lv2 ] || fail "vst3: Ardour shows none of the amounts"
        reachable=no
        echo "  the amounts are LV2 properties, which Ardour's Lua tool does not list or set"
    fi

    grep -qF "|$bypass_label|" <<<"$listing" || fail "$kind: Ardour shows no \"$bypass_label\" control"

    # The plug-in's input, exactly: the VST3 bypassed through its host bypass parameter passes it
    # unchanged, and the test signal depends only on the position in the session, so the same
    # input serves the LV2 runs too.
    if [ "$kind" = vst3 ]; then
        export_session "$kind" "$id" "$work_dir/dry.wav" "Bypass=1"
    fi
    export_session "$kind" "$id" "$work_dir/$kind-default.wav"

    "$render_check" "$work_dir/dry.wav" "$work_dir/$kind-default.wav" \
        || fail "$kind: the export with the default amounts is not the chain's"

    if [ "$reachable" = yes ]; then
        export_session "$kind" "$id" "$work_dir/$kind-transient.wav" "TRANSIENT RESTORE=0.85"
        ! cmp -s "$work_dir/$kind-default.wav" "$work_dir/$kind-transient.wav" \
            || fail "$kind: TRANSIENT RESTORE set through Ardour changed nothing"
        "$render_check" "$work_dir/dry.wav" "$work_dir/$kind-transient.wav" transientRestore=0.85 \
            || fail "$kind: TRANSIENT RESTORE set through Ardour sounds unlike the same amount set through the state"
        echo "  TRANSIENT RESTORE 0.85 through Ardour = through the state, bit for bit"
    fi

    # A preset chosen from Ardour's list sounds as its amounts set through the state.
    export_session "$kind" "$id" "$work_dir/$kind-vocals.wav" "preset=Best for Vocals"
    "$render_check" "$work_dir/dry.wav" "$work_dir/$kind-vocals.wav" repairAmount=0.9 transientRestore=0.5 \
        bleedCleanup=0.3 stereoMicroDrift=0.35 hfAirSynth=0.7 tapeNonLinearity=0.25 roomCoupling=0.3 \
        || fail "$kind: \"Best for Vocals\" chosen in Ardour sounds unlike its amounts set through the state"
    echo "  \"Best for Vocals\" from Ardour's preset list = its amounts through the state, bit for bit"
done

# The Studio engine, chosen from the start as QUORVANE_ENGINE=studio makes a new instance start
# (Ardour's Lua tool neither shows the unautomated ENGINE parameter nor, without hanging, loads a
# VST3 preset file), with every amount at 0: Ardour must hold the latency the plug-in told it, and
# the export must be the input delayed by exactly that, bit for bit, which the processor with
# that state gives too. The test signal ahead of the plug-in follows the transport, so Ardour does
# not compensate it: what comes out shows the delay as it is (ardour-studio-render.sh plays a file
# from a region, which Ardour does compensate). The LV2's amounts are properties the Lua tool
# cannot set, so only the VST3 is run.
echo "== vst3, Studio"
zero=("PHASE ALIGNMENT=0" "TRANSIENT RESTORE=0" "BLEED CLEANUP=0" "STEREO DRIFT=0" "HF AIR SYNTH=0" "TAPE SATURATION=0" "ROOM COUPLING=0")
QUORVANE_ENGINE=studio export_session vst3 "$vst3_id" "$work_dir/vst3-studio-zero.wav" "${zero[@]}"
studio_latency=$exported_latency
awk -v l="$studio_latency" 'BEGIN { exit !(l > 0 && l <= 2048) }' \
    || fail "vst3: Ardour holds a latency of \"$studio_latency\" samples for Studio; expected 1 to 2048"
echo "  Ardour holds Studio's latency: $studio_latency samples"
check=$("$render_check" "$work_dir/dry.wav" "$work_dir/vst3-studio-zero.wav" engine=studio repairAmount=0 transientRestore=0 \
    bleedCleanup=0 stereoMicroDrift=0 hfAirSynth=0 tapeNonLinearity=0 roomCoupling=0) \
    || fail "vst3: Studio at all amounts 0 in Ardour is not the processor's delayed input: $check"
[ "$(sed -n 's/^LATENCY //p' <<<"$check")" = "$studio_latency" ] \
    || fail "vst3: the processor delays by $(sed -n 's/^LATENCY //p' <<<"$check") samples, Ardour holds $studio_latency"
echo "  Studio at all amounts 0 through Ardour = the input delayed, bit for bit, as the processor gives it"

echo "PASS"
