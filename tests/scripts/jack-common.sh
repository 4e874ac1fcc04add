# Shared by the test scripts that run real JACK clients: a private JACK server on the dummy
# backend, and the clean-up of every process a script starts, whatever way it ends.
# Source it, then call start_jack RATE PERIOD.

started_pids=()
jack_pid=""
work_dir="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-test.XXXXXX")"

# A server name of its own per script lets these tests go on at once. It stays the same from run
# to run and from checkout to checkout: JACK keeps room for only eight server names, and a server
# that did not get to exit cleanly holds on to its name until one of that name starts.
export JACK_DEFAULT_SERVER="quorvane-$(basename "$0" .sh)"
export JACK_NO_AUDIO_RESERVATION=1

stop_pid() {
    local pid=$1 waited=0
    kill -TERM "$pid" 2>/dev/null || return 0
    while kill -0 "$pid" 2>/dev/null && [ $waited -lt 50 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "clean-up: $(ps -o comm= -p "$pid") did not stop when asked; killed" >&2
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    local status=$?
    # Clients first, newest first, then the server they use.
    for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
        stop_pid "${started_pids[$i]}"
    done
    if [ -n "$jack_pid" ]; then
        stop_pid "$jack_pid"
    fi
    if [ $status -ne 0 ] && [ -n "${KEEP_FAILED:-}" ]; then
        echo "kept $work_dir" >&2
    else
        rm -rf "$work_dir"
    fi
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs a command in the background and remembers it for the clean-up. The explicit redirection
# keeps the caller's standard input, which bash would otherwise swap for /dev/null.
start_bg() {
    "$@" 0<&0 &
    started_pids+=($!)
}

start_jack() {
    local rate=$1 period=$2
    # With no JACK server running anywhere, every name the registry holds is a dead server's;
    # a full registry of them would refuse ours.
    if ! pgrep -x 'jackd|jackdbus' >/dev/null && [ -w /dev/shm/jack-shm-registry ]; then
        rm -f /dev/shm/jack-shm-registry
    fi
    # A server of this name left by a run that was killed outright (a test's time limit sends no
    # signal a trap can answer) would refuse ours: it is stopped first.
    if jack_wait -c >/dev/null 2>&1; then
        local pid
        for pid in $(pgrep -x jackd); do
            if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "JACK_DEFAULT_SERVER=$JACK_DEFAULT_SERVER"; then
                echo "stopping a JACK server of this name left by an earlier run (pid $pid)" >&2
                stop_pid "$pid"
            fi
        done
    fi
    # Synchronous mode: on a busy machine the server waits for a late client rather than
    # moving on with a half-run graph, which would drop or repeat audio in the recording.
    jackd --no-realtime --sync --timeout 2000 -d dummy -r "$rate" -p "$period" >"$work_dir/jackd.log" 2>&1 &
    jack_pid=$!
    if ! jack_wait -w -t 10 >/dev/null 2>&1; then
        echo "the JACK server did not start:" >&2
        cat "$work_dir/jackd.log" >&2
        exit 1
    fi
}

# Waits until a port matching the pattern exists; prints the matching ports.
wait_for_ports() {
    local pattern=$1 tries=0
    while [ $tries -lt 100 ]; do
        local ports
        ports="$(jack_lsp 2>/dev/null | grep -E "$pattern" || true)"
        if [ -n "$ports" ]; then
            echo "$ports"
            return 0
        fi
        sleep 0.1
        tries=$((tries + 1))
    done
    echo "no JACK port matches $pattern; ports are:" >&2
    jack_lsp >&2 || true
    return 1
}

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# A throwaway X display of the script's own (1280x1024 unless a size is given), which keeps what
# is set on it when its last client leaves (-noreset); sets DISPLAY.
start_xvfb() {
    local size=${1:-1280x1024}
    Xvfb -displayfd 5 -screen 0 "${size}x24" -nolisten tcp -noreset 5>"$work_dir/display" 2>"$work_dir/xvfb.log" &
    started_pids+=($!)
    for _ in $(seq 50); do [ -s "$work_dir/display" ] && break; sleep 0.1; done
    [ -s "$work_dir/display" ] || fail "Xvfb did not start"
    export DISPLAY=":$(cat "$work_dir/display")"
}

# The standalone app's settings file under $HOME: JACK at 48 kHz in blocks of 512 as its device,
# its window at 40,40. Each argument is one more VALUE line.
write_app_settings() {
    {
        cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
EOF
        for line in "$@"; do echo "  $line"; done
        cat <<EOF
  <VALUE name="windowX" val="40"/>
  <VALUE name="windowY" val="40"/>
</PROPERTIES>
EOF
    } >"$HOME/.config/QuORVANE.settings"
}

# Hosts the LV2 plug-in of the given URI in a jalv program (the rest of the arguments: jalv or
# jalv.gtk3 and its options) as the JACK client quorvane-jalv, and waits for its ports. jalv takes
# commands on its standard input: it is handed one that stays open and silent.
start_jalv() {
    local uri=$1
    shift
    mkfifo "$work_dir/jalv-commands"
    exec 3<>"$work_dir/jalv-commands"
    start_bg "$@" -n quorvane-jalv "$uri" <"$work_dir/jalv-commands" >"$work_dir/jalv.log" 2>&1
    wait_for_ports '^quorvane-jalv:' >/dev/null || { cat "$work_dir/jalv.log" >&2; fail "jalv did not start the plug-in"; }
}

# The audio ports of a JACK client in one direction (input or output), in order.
audio_ports() {
    local client=$1 direction=$2
    jack_lsp -p -t 2>/dev/null | awk -v client="$client:" -v dir="$direction" '
        index($0, client) == 1 { port = $0; next }
        /properties:/ { props = $0; next }
        /audio/ && port != "" { if (props ~ dir) print port; port = "" }'
}

# Types a location into a file dialog, or with no location takes what it proposes; the screen
# is kept in dialog-failure.png (in $shots when set) if the dialog will not close.
answer_file_dialog() {
    local title=$1 path=${2:-} dialog
    dialog=$(timeout 15 xdotool search --sync --onlyvisible --name "$title" | head -1) || fail "no \"$title\" dialog"
    sleep 0.5
    xdotool windowfocus --sync "$dialog"
    if [ -n "$path" ]; then
        # The save dialog selects only the offered name's stem: take the whole field.
        xdotool key --clearmodifiers ctrl+l
        sleep 0.2
        xdotool key --clearmodifiers ctrl+a
        xdotool type --delay 5 "$path"
        sleep 0.3
    fi
    # The location bar may take the first Return to complete the name it shows.
    for _ in 1 2 3; do
        xdotool key Return
        for _ in $(seq 10); do
            xdotool search --onlyvisible --name "$title" >/dev/null 2>&1 || return 0
            sleep 0.1
        done
    done
    import -window root "${shots:-$work_dir}/dialog-failure.png" 2>/dev/null || true
    fail "the \"$title\" dialog did not close (screen kept in dialog-failure.png)"
}
