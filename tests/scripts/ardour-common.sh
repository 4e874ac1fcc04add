# What both Ardour runs share: a scratch home with nothing of the user's, QuORVANE's bundles where
# Ardour looks for them, its VST3 scan, and an export preset of 32-bit float WAV. Sourced with
# vst3_bundle and lv2_bundle set; sets work_dir (removed on exit) and fail.

command -v ardour7-lua >/dev/null || { echo "SKIP: ardour7-lua is not installed"; exit 77; }

work_dir="$(mktemp -d)"
trap '[ -n "${QUORVANE_KEEP_WORK:-}" ] && echo "kept $work_dir" || rm -rf "$work_dir"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Nothing of the user's: Ardour's settings, caches and plug-in folders all live in the scratch folder.
export HOME="$work_dir/home"
export XDG_CONFIG_HOME="$work_dir/config" XDG_CACHE_HOME="$work_dir/cache" XDG_DATA_HOME="$work_dir/data"
export LV2_PATH="$(cd "$(dirname "$lv2_bundle")" && pwd)"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7/export" "$XDG_CONFIG_HOME/ardour7/scripts"
cp -r "$vst3_bundle" "$HOME/.vst3/"
# Ardour takes a cache entry for stale when it is not newer than the module, and the scanner
# stamps it to the second: a copy made in the same second as the scan would never be listed.
find "$HOME/.vst3" -exec touch -d '1 minute ago' {} +

# Ardour's Lua tool finds VST3 plug-ins only through the cache its scanner writes.
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/$(basename "$vst3_bundle")" \
    </dev/null >"$work_dir/scan.log" 2>&1 || { cat "$work_dir/scan.log"; fail "Ardour's VST3 scanner failed"; }

# 32-bit float WAV at the session's rate, without dither, so the export is the plug-in's output as it is.
cat >"$XDG_CONFIG_HOME/ardour7/export/quorvane-float.preset" <<'PRESET'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="a5d0bc6f-6e5a-4a8f-b7fd-7d1f9a2b4e01" name="QuORVANE test float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
PRESET
