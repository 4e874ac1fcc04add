#!/usr/bin/env bash
# Runs one of the third-party plug-in validators kept beside the project on a built plug-in, and
# says what it ran. A checkout without that folder (a user's own) skips, with exit code 77.
#
# run-validator.sh VALIDATORS_DIR pluginval|vst3-validator BUNDLE
set -euo pipefail

validators_dir=$1
tool=$2
bundle=$3

if [ ! -x "$validators_dir/$tool" ]; then
    echo "SKIPPED: no $tool in $validators_dir; the plug-in validators are not part of this checkout"
    exit 77
fi
[ -d "$bundle" ] || { echo "FAILED: no plug-in bundle at $bundle" >&2; exit 1; }

work_dir="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-validator.XXXXXX")"
trap 'rm -rf "$work_dir"' EXIT
log="$work_dir/log.txt"
status=0

case $tool in
    pluginval)
        options=(--strictness-level 10 --timeout-ms 120000)
        # Its group for the VST3 format's own validator runs only when told where that is.
        if [[ $bundle == *.vst3 && -x "$validators_dir/vst3-validator" ]]; then
            options+=(--vst3validator "$validators_dir/vst3-validator")
        fi
        # A GUI program even on the command line: it opens the editor while audio runs. Its own
        # settings go to a scratch home, and no plug-in installed under the real one can stand in.
        HOME="$work_dir" xvfb-run -a -s "-screen 0 1280x1024x24" \
            "$validators_dir/pluginval" "${options[@]}" --validate "$bundle" >"$log" 2>&1 || status=$?
        cat "$log"
        groups=$(grep -c '^Starting tests in: ' "$log" || true)
        failed=$(grep -c -E '^!!! Test [0-9]+ failed' "$log" || true)
        echo "pluginval, strictness 10: $groups test groups run, $failed failures, exit code $status"
        ;;
    vst3-validator)
        "$validators_dir/vst3-validator" -e "$bundle" >"$log" 2>&1 || status=$?
        cat "$log"
        echo "vst3-validator: $(grep -E '^Result: ' "$log" || echo 'no result line'), exit code $status"
        ;;
    *)
        echo "unknown validator $tool" >&2
        exit 2
        ;;
esac

exit $status
