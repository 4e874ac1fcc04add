#!/usr/bin/env bash
# The LV2 plug-in hosted by jalv on a private JACK server (dummy backend, 48 kHz, 512-frame
# periods): a test file is played into it and its output recorded with jack_capture. The
# recording must be the repair chain run over the file one JACK period at a time, bit for bit.
#
# jalv-passthrough.sh LV2_BUNDLE CHAIN_CHECK JACK_PLAYER
set -euo pipefail

lv2_bundle=$1
chain_check=$2
jack_player=$3
uri="https://quorvane.audio/plugins/repair"
seconds=2

source "$(dirname "${BASH_SOURCE[0]}")/jack-common.sh"

# Only the freshly built bundle: never a copy installed elsewhere under the same URI.
export LV2_PATH="$(dirname "$lv2_bundle")"
export HOME="$work_dir/home"
mkdir -p "$HOME"

"$chain_check" signal "$work_dir/source.wav" "$seconds" 11
start_jack 48000 512

start_jalv "$uri" jalv -x
sleep 0.2

inputs=($(audio_ports quorvane-jalv input))
outputs=($(audio_ports quorvane-jalv output))
echo "jalv audio ports: in ${inputs[*]:-none}; out ${outputs[*]:-none}"
[ ${#inputs[@]} -eq 2 ] && [ ${#outputs[@]} -eq 2 ] || fail "jalv shows no stereo audio ports"

start_bg jack_capture --daemon --channels 2 --port "${outputs[0]}" --port "${outputs[1]}" "$work_dir/recording.wav"
recorder=$!
wait_for_ports '^jack_capture' >/dev/null
sleep 0.3

# Bounded, so that a stall fails here with the clean-up done, not at the test's time limit with a
# server left running that a second try would meet.
timeout 60 "$jack_player" "$work_dir/source.wav" quorvane-player "${inputs[@]}" </dev/null \
    || fail "the player did not play the file through within 60 s"

# Stop the recorder as a user does, so that it completes its file.
kill -INT "$recorder"
wait "$recorder" 2>/dev/null || true

"$chain_check" timeline "$work_dir/source.wav" "$work_dir/recording.wav" | tee "$work_dir/timeline.txt"

expected_blocks=$(( seconds * 48000 / 512 ))
grep -q '^RUN unknown' "$work_dir/timeline.txt" && fail "the recording holds blocks that the chain does not explain"
[ "$(grep -c '^RUN repaired ' "$work_dir/timeline.txt")" -eq 1 ] || fail "the file did not come out in one piece"
grep -q "^RUN repaired [0-9]* $expected_blocks 0\$" "$work_dir/timeline.txt" \
    || fail "the file's $expected_blocks blocks did not come out repaired from its first sample on"
echo "jalv: the recording is the file through the repair chain, period by period"
