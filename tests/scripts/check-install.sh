#!/usr/bin/env bash
# Installs the build the two ways a user can, into scratch folders, and checks what lands where:
# `cmake --install` with a prefix of its own, and the Debian package unpacked into a scratch root.
# Then it starts the installed app through its launcher, from an unrelated folder, and checks
# that the app opens its logo from the installed Assets folder.
#
# check-install.sh BUILD_DIR HAS_RENDERER HOST_TESTS
set -euo pipefail

build_dir=$1
has_renderer=$2
host_tests=$3
has_python=${4:-0}
source_logo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/Assets/logo.png"

work_dir="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-install.XXXXXX")"
app_pid=""
saved_modes=""
cleanup() {
    local status=$?
    restore_build_modes
    if [ -n "$app_pid" ]; then
        kill -KILL -- "-$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    rm -rf "$work_dir"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "FAILED: $*" >&2; exit 1; }

# A build made under umask 077 leaves its bundles readable by their owner alone; the installed
# files must not inherit that. The bundles' modes are tightened here for the install and put back.
bundles=("$build_dir/Quorvane_artefacts/Release/VST3/QuORVANE.vst3" "$build_dir/Quorvane_artefacts/Release/LV2/QuORVANE.lv2")
tighten_build_modes() {
    saved_modes="$work_dir/build-modes"
    find "${bundles[@]}" -printf '%m\t%p\n' >"$saved_modes"
    chmod -R go-rwx "${bundles[@]}"
}
restore_build_modes() {
    [ -n "$saved_modes" ] && [ -f "$saved_modes" ] || return 0
    while IFS=$'\t' read -r mode path; do chmod "$mode" "$path"; done <"$saved_modes"
    saved_modes=""
}

# Everything installed is readable by all: folders and programs 0755, the rest 0644. The prefix
# itself is the user's to choose.
check_modes() {
    local prefix=$1 wrong
    wrong=$(cd "$prefix" && find . -mindepth 1 \( -type d ! -perm 0755 -printf '%m %p\n' \) -o \( -type f ! -perm 0644 ! -perm 0755 -printf '%m %p\n' \))
    [ -z "$wrong" ] || fail "installed with the wrong modes under $prefix: $wrong"
    local program
    for program in bin/quorvane lib/quorvane/QuORVANE lib/vst3/QuORVANE.vst3/Contents/x86_64-linux/QuORVANE.so lib/lv2/QuORVANE.lv2/libQuORVANE.so; do
        [ "$(stat -c %a "$prefix/$program")" = 755 ] || fail "$prefix/$program is not installed as 0755"
    done
}

# The same for the package's own listing, which is what dpkg writes to the disk, owner included.
check_package_modes() {
    local deb=$1 wrong
    wrong=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$/ || $2 != "root/root"')
    [ -z "$wrong" ] || fail "the package holds entries with the wrong mode or owner: $wrong"
}

check_layout() {
    local prefix=$1
    local expected=(
        "bin/quorvane:x"
        "lib/quorvane/QuORVANE:x"
        "lib/quorvane/Assets/logo.png:f"
        "lib/vst3/QuORVANE.vst3/Contents/x86_64-linux/QuORVANE.so:f"
        "lib/lv2/QuORVANE.lv2/libQuORVANE.so:f"
        "lib/lv2/QuORVANE.lv2/manifest.ttl:f"
        "lib/vst3/QuORVANE.vst3/Contents/Assets/logo.png:f"
        "lib/lv2/QuORVANE.lv2/Assets/logo.png:f"
        "share/applications/quorvane.desktop:f"
    )
    if [ "$has_renderer" = 1 ]; then
        expected+=("bin/quorvane-render:x")
    fi
    if [ "$has_python" = 1 ]; then
        local module_dir=lib/python3.$(/usr/bin/python3 -c 'import sys; print(sys.version_info.minor)')/dist-packages
        [ "$prefix" = "${prefix%/usr}" ] || module_dir=lib/python3/dist-packages
        local module
        module=$(ls "$prefix/$module_dir"/quorvane.cpython-*.so 2>/dev/null | head -1)
        [ -n "$module" ] || fail "the Python module is missing from $prefix/$module_dir"
        # The installed module works from where it was put, for the system's Python.
        PYTHONPATH="$prefix/$module_dir" /usr/bin/python3 -c 'import numpy, quorvane; assert quorvane.process(numpy.zeros((2, 100), numpy.float32), 44100).shape == (2, 100)' \
            || fail "the installed Python module does not import and process"
    fi
    for entry in "${expected[@]}"; do
        local path=${entry%:*} kind=${entry##*:}
        [ -f "$prefix/$path" ] || fail "$prefix/$path is missing"
        if [ "$kind" = x ]; then
            [ -x "$prefix/$path" ] || fail "$prefix/$path is not executable"
        fi
    done

    # The plug-ins' editors find the same logo as the app, inside their own bundles.
    for logo in lib/vst3/QuORVANE.vst3/Contents/Assets/logo.png lib/lv2/QuORVANE.lv2/Assets/logo.png; do
        cmp -s "$source_logo" "$prefix/$logo" || fail "$prefix/$logo is not the project's logo"
    done

    local icons
    icons=$(find "$prefix/share" -name quorvane.png | wc -l)
    [ "$icons" -eq 1 ] || fail "expected one quorvane.png icon under $prefix/share, found $icons"

    grep -q '^Exec=quorvane$' "$prefix/share/applications/quorvane.desktop" || fail "the desktop entry does not start the launcher"
    grep -q '^Icon=quorvane$' "$prefix/share/applications/quorvane.desktop" || fail "the desktop entry names no icon"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$prefix/share/applications/quorvane.desktop"
    fi

    # Nothing lands outside the folders above, and nothing of the build tree comes along.
    local stray
    stray=$(cd "$prefix" && find . -type f | grep -v -E '^\./(bin/quorvane(-render)?|lib/quorvane/|lib/vst3/QuORVANE\.vst3/|lib/lv2/QuORVANE\.lv2/|share/applications/quorvane\.desktop|share/(icons/hicolor/[0-9x]+/apps|pixmaps)/quorvane\.png|lib/python3(\.[0-9]+)?/dist-packages/quorvane\.cpython-[^/]*\.so$)' || true)
    [ -z "$stray" ] || fail "unexpected files installed: $stray"
}

# The installed plug-ins are what a host loads: the host test checks they load and process.
check_plugins_load() {
    local prefix=$1
    QUORVANE_VST3_BUNDLE="$prefix/lib/vst3/QuORVANE.vst3" QUORVANE_LV2_BUNDLE="$prefix/lib/lv2/QuORVANE.lv2" DISPLAY= \
        "$host_tests" --gtest_brief=1 '--gtest_filter=Formats/HostedPlugin.IsTheFreshlyBuiltPluginWithItsNameAndBuses/*:Formats/HostedPlugin.ProcessesLikeTheChain*' \
        || fail "the plug-ins installed under $prefix do not load and process in a host"
}

# A host opens the installed plug-ins' editors, and each shows the logo from its own bundle.
check_editors_show_logo() {
    local prefix=$1
    mkdir -p "$work_dir/elsewhere"
    (
        cd "$work_dir/elsewhere"
        QUORVANE_VST3_BUNDLE="$prefix/lib/vst3/QuORVANE.vst3" QUORVANE_LV2_BUNDLE="$prefix/lib/lv2/QuORVANE.lv2" QUORVANE_LOGO="$source_logo" \
            xvfb-run -a -s "-screen 0 1280x1024x24" "$host_tests" --gtest_brief=1 '--gtest_filter=Formats/HostedEditor.ShowsTheLogoItsBundleCarries/*'
    ) | tee "$work_dir/editors.log" || fail "the editors of the plug-ins installed under $prefix do not show the logo"
    # A filter that matches nothing passes too: both formats must have run.
    grep -q 'PASSED  \] 2 tests' "$work_dir/editors.log" || fail "the editor logo check did not run for both formats"
}

# Started from another folder by a bare name found through PATH (the launcher in bin, or the
# app itself), the app must open the installed logo.
check_app_finds_logo() {
    local prefix=$1 path_dir=$2 command=$3
    local logo="$prefix/lib/quorvane/Assets/logo.png"
    rm -f "$work_dir/app.trace"
    mkdir -p "$work_dir/home" "$work_dir/elsewhere"
    # In a process group of its own, so that the X server, strace and the app all go together.
    (
        cd "$work_dir/elsewhere"
        export HOME="$work_dir/home" PATH="$path_dir:$PATH"
        exec setsid xvfb-run -a -s "-screen 0 1280x1024x24" strace -f -e trace=openat -o "$work_dir/app.trace" "$command"
    ) >"$work_dir/app.log" 2>&1 &
    app_pid=$!

    local waited=0
    while [ $waited -lt 150 ]; do
        if grep -q "\"$logo\", O_RDONLY.*= [0-9]" "$work_dir/app.trace" 2>/dev/null; then
            break
        fi
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
        waited=$((waited + 1))
    done
    kill -TERM -- "-$app_pid" 2>/dev/null || true
    sleep 0.5
    kill -KILL -- "-$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""

    grep -q "\"$logo\", O_RDONLY.*= [0-9]" "$work_dir/app.trace" \
        || { cat "$work_dir/app.log" >&2; grep -i logo "$work_dir/app.trace" >&2 || true; fail "the installed app started as $command did not open $logo"; }
}

echo "== cmake --install into a prefix of its own, from a build and an install under umask 077"
tighten_build_modes
(umask 077 && cmake --install "$build_dir" --prefix "$work_dir/prefix" >/dev/null)
(umask 077 && cd "$build_dir" && cpack -G DEB -B "$work_dir/package" >/dev/null)
restore_build_modes
check_layout "$work_dir/prefix"
check_modes "$work_dir/prefix"
check_plugins_load "$work_dir/prefix"
check_editors_show_logo "$work_dir/prefix"
check_app_finds_logo "$work_dir/prefix" "$work_dir/prefix/bin" quorvane
check_app_finds_logo "$work_dir/prefix" "$work_dir/prefix/lib/quorvane" QuORVANE

echo "== cmake --install into folders that are already there, under umask 077"
# A folder the user has, or one a link in the prefix leads to, keeps its mode: only what the
# install makes is opened to all (a staging root is all the packager's), and a link is not
# followed out of the prefix, staging or not.
check_foreign_folders_kept() {
    local prefix=$1 root=$2 path mode
    shift 2
    for path in "$@"; do
        mode=$(stat -c %a "$path")
        [ "$mode" = 700 ] || fail "installing into $root changed the mode of $path, which it did not make, to $mode"
    done
    mode=$(stat -c %a "$prefix/bin")
    [ "$mode" = 755 ] || fail "installing into $root left the folder it made, $prefix/bin, at $mode"
}
for staged in no yes; do
    rm -rf "$work_dir/own" "$work_dir/outside"
    if [ "$staged" = yes ]; then own_prefix="$work_dir/own/usr"; else own_prefix="$work_dir/own"; fi
    mkdir -p -m 700 "$own_prefix/share" "$work_dir/outside"
    ln -s "$work_dir/outside" "$own_prefix/lib"
    if [ "$staged" = yes ]; then
        (umask 077 && DESTDIR="$work_dir/own" cmake --install "$build_dir" --prefix /usr >/dev/null)
    else
        (umask 077 && cmake --install "$build_dir" --prefix "$own_prefix" >/dev/null)
    fi
    if [ "$staged" = yes ]; then
        check_foreign_folders_kept "$own_prefix" "$work_dir/own" "$work_dir/outside"
    else
        check_foreign_folders_kept "$own_prefix" "$work_dir/own" "$work_dir/outside" "$own_prefix/share"
    fi
done
rm -rf "$work_dir/own" "$work_dir/outside"

echo "== the Debian package, unpacked into a scratch root"
deb=$(ls "$work_dir/package"/*.deb)
check_package_modes "$deb"
dpkg-deb --field "$deb" Package Version Architecture Depends | tee "$work_dir/fields.txt"
grep -q '^Package: quorvane$' "$work_dir/fields.txt" || fail "the package is not named quorvane"
grep -q '^Version: 1.0.0$' "$work_dir/fields.txt" || fail "the package version is not 1.0.0"
grep -q '^Depends: .*libc6' "$work_dir/fields.txt" || fail "the package declares no library dependencies"
dpkg -x "$deb" "$work_dir/root"
check_layout "$work_dir/root/usr"
check_plugins_load "$work_dir/root/usr"
check_editors_show_logo "$work_dir/root/usr"
check_app_finds_logo "$work_dir/root/usr" "$work_dir/root/usr/bin" quorvane
echo "installation: layout, plug-ins and logo as expected"
