# What the zoom scripts share once jack-common.sh is sourced: finding a window, and clicking and
# reading the editor in its own 100 % pixels at the zoom it is shown at. Each script sets
# editor_x, editor_y (the editor's corner on screen) and zoom, and takes its shots into $shots.

# wait_for_window PID WHOSE: sets window to the visible QuORVANE window of the process, looked for
# until it shows (a search that meets a window while it is made or dropped fails, and is made again).
wait_for_window() {
    window=""
    for _ in $(seq 100); do
        window=$(xdotool search --onlyvisible --pid "$1" --name '^QuORVANE$' 2>/dev/null | head -1) || true
        [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || fail "$2 window did not appear"
}

click() {   # click X Y, in the editor's own 100 % pixels
    xdotool mousemove "$(awk -v o="$editor_x" -v z="$zoom" -v x="$1" 'BEGIN { printf "%d", o + x * z }')" \
                      "$(awk -v o="$editor_y" -v z="$zoom" -v y="$2" 'BEGIN { printf "%d", o + y * z }')"
    sleep 0.05
    xdotool click 1
}

# The colour of the shot's pixel at an editor position in 100 % pixels, as RRGGBB.
pixel() {   # pixel NAME X Y
    convert "$shots/$1.png" -format "%[hex:p{$(awk -v z="$zoom" -v x="$2" 'BEGIN { printf "%d", x * z }'),$(awk -v z="$zoom" -v y="$3" 'BEGIN { printf "%d", y * z }')}]" info: | cut -c1-6
}

near() {    # near RRGGBB RRGGBB: within 40 in every channel
    local a=$1 b=$2
    for i in 0 2 4; do
        local x=$(( 16#${a:$i:2} )) y=$(( 16#${b:$i:2} ))
        [ $(( x > y ? x - y : y - x )) -le 40 ] || return 1
    done
}

# How many pixels of an area (100 % pixels) are near a colour.
count_colour() {    # count_colour NAME X Y W H RRGGBB
    local crop
    crop=$(awk -v z="$zoom" -v x="$2" -v y="$3" -v w="$4" -v h="$5" 'BEGIN { printf "%dx%d+%d+%d", w * z, h * z, x * z, y * z }')
    convert "$shots/$1.png" -crop "$crop" +repage -fuzz 15% -fill black +opaque "#$6" -fill white -opaque "#$6" \
        -format "%[fx:round(mean * w * h)]" info:
}

# Where the spectrum marks a cut-off at 16 kHz, in 100 % pixels: x = 27 + 726 * log(800) / log(1000).
cutoff_16k_x=$(awk 'BEGIN { printf "%d", 27 + 726 * log(16000 / 20) / log(1000) }')
