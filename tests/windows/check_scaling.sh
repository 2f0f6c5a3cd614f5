#!/usr/bin/env bash
# check_scaling.sh BUNDLE WINE_RUN FIND_TEXT DPI
# Starts marvik.exe out of the Windows folder BUNDLE under wine (through
# WINE_RUN) on a virtual X server whose Windows desktop is set to DPI pixels
# per inch (96, 120, 144, 192: 100 % to 200 %), with no board, and checks in
# a screenshot that nothing of the window is cut: the client area is the
# form scaled by one factor, the text height of the window's font at that
# DPI over 13; the check boxes' captions and the status text stand whole in
# their scaled places; each LED shows its whole disc, its pixels squares of
# whole device pixels, centred in its scaled place.
set -euo pipefail
bundle=$1
wine_run=$2
find_text=$3
dpi=$4
source "$(dirname "$0")/../../scripts/wine-lib.sh"
source "$(dirname "$0")/../../scripts/xserver-lib.sh"

readonly CaptionPattern='^Marvik \(USB\)$'
readonly StatusText="Couldn't open port! Please restart application to retry!"
readonly StartDeadlineS=30 # wine's start-up and the window's
# The window's font on wine's Windows desktop, 11 pixels for every 96 pixels
# per inch: Tahoma, but at 144 wine's bitmap "MS Sans Serif", whose size
# there has the form's own proportion of text height (20 at 17 pixels); and
# its text height at each DPI, as GDI draws it (at 96: 13, the form's own).
declare -A FormFont=([96]="Tahoma:11" [120]="Tahoma:14" [144]="MS Sans Serif:17" [192]="Tahoma:22")
declare -A TextHeight=([96]=13 [120]=17 [144]=20 [192]=27)
readonly FormTextHeight=13
readonly LedPicture=16 LedDisc=15 # pixels: the picture, and the disc in its top-left corner
[[ -n "${TextHeight[$dpi]:-}" ]] || {
    echo "no text height known for $dpi pixels per inch"
    exit 2
}
height=${TextHeight[$dpi]}

# A length of the form at this DPI, as the window scales it: rounded to the
# nearest pixel.
scaled() {
    echo $((($1 * height + FormTextHeight / 2) / FormTextHeight))
}

: "${MARVIK_WINDOWS_KIT:?the Windows kit folder (scripts/build-windows.sh path)}"
# A prefix of these runs' own, as the desktop's DPI is a setting of it.
MARVIK_WINE_PREFIX="$(dirname "$MARVIK_WINDOWS_KIT")/wine-scaling"
export MARVIK_WINE_PREFIX
work="" # start_wine_desktop sets it, with server and program
start_wine_desktop 1280x1024x24 || exit 1

# The desktop's pixels per inch, as Windows' display settings set them.
timeout 120 "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
    /d "$dpi" /f >/dev/null
MARVIK_WINE_BARE=1 "$wine_run" "$(windows_path "$bundle/marvik.exe")" >"$work/out" 2>&1 &
program=$!

window=$(find_program_window "$CaptionPattern" "$program" "$StartDeadlineS")
if [[ -z "$window" ]]; then
    echo "no window within ${StartDeadlineS} s; the program wrote:"
    cat "$work/out"
    exit 1
fi
fail=0

width=$(scaled 338)
client_height=$(scaled 281)
size=$(window_client_size "$window")
echo "$dpi pixels per inch: client area $size, the form's ${width}x$client_height"
if [[ "$size" != "${width}x$client_height" ]]; then
    echo "the client area is not the form scaled by $height/$FormTextHeight"
    fail=1
fi

# Each text in its place, found in a screenshot once the window has painted
# it (find_text draws it at the desktop's pixels per inch, unscaled by Qt).
status_top=$(scaled 262)
status_height=$(($(scaled 281) - status_top))
found_in() { # LEFT TOP WIDTH HEIGHT TEXT [FONT]
    QT_ENABLE_HIGHDPI_SCALING=0 "$wine_run" "$find_text" \
        "$(windows_path "$work/window.png")" "$@" >>"$work/find.log" 2>&1
}
for _ in $(seq 20); do
    import -display "$DISPLAY" -window "$window" "$work/window.png" 2>/dev/null || true
    [[ -s "$work/window.png" ]] &&
        found_in 0 "$status_top" "$width" "$status_height" "$StatusText" && break
    sleep 0.25
done
box_left=$(($(scaled 176) + $(scaled 24)))
for n in 1 2 3; do
    top=$(($(scaled 8) + $(scaled $((24 + 40 * (n - 1))))))
    if ! found_in "$box_left" "$top" "$(scaled 105)" "$(scaled 17)" "Digital Output &$n" \
        "${FormFont[$dpi]}"; then
        echo "the caption of DigitalOut${n}Box is not whole"
        fail=1
    fi
done
if ! found_in 0 "$status_top" "$width" "$status_height" "$StatusText"; then
    echo "the status bar does not show \"$StatusText\" whole"
    fail=1
fi
cat "$work/find.log"

# The LEDs: the disc's extent within each LED's place, found by trimming the
# button face around it.
led_side=$(scaled $LedPicture)
factor=$((led_side / LedPicture))
offset=$(((led_side - LedPicture * factor) / 2))
led_left=$(($(scaled 8) + $(scaled 24)))
for n in 1 2 3; do
    top=$(($(scaled 8) + $(scaled $((24 + 40 * (n - 1))))))
    extent=$(convert "$work/window.png" -crop "${led_side}x${led_side}+${led_left}+${top}" \
        +repage -trim -format '%w %h %X %Y' info:)
    want="$((LedDisc * factor)) $((LedDisc * factor)) +$offset +$offset"
    echo "LED$n: disc ${extent} (width, height, left, top), wanted $want"
    if [[ "$extent" != "$want" ]]; then
        echo "LED$n is not shown whole in $factor by $factor device pixels per pixel"
        fail=1
    fi
done
((fail)) && cp "$work/window.png" "${TMPDIR:-/tmp}/marvik-windows-$dpi-dpi.png" 2>/dev/null
exit $fail
