#!/usr/bin/env bash
# The editor end to end in a real window: starts the standalone program under Xvfb with a
# silent ALSA output (so its audio callback runs), clicks a grey key with the real pointer and
# checks that the chord display shows a chord and the key shows pressed, then steps a preset
# with the arrow and opens the PRESETS menu, checking the preset display changed.
# usage: editor_window.sh STANDALONE_EXE [SCREENSHOT.png]
set -euo pipefail

EXE="$1"
SHOT="${2:-}"
fail() { echo "FAIL: $*"; echo "editor window: 0 passed, 1 failed"; exit 1; }
source "$(dirname "$0")/xvfb_session.sh"
# A null PCM as the default device: the program gets a running audio callback without a card.
printf 'pcm.!default { type null }\n' > "$HOME/.asoundrc"

"$EXE" >"$WORK/app.log" 2>&1 &
APP_PID=$!

WID=""
for _ in $(seq 1 100); do
    WID=$(xdotool search --onlyvisible --name "VORNEX" 2>/dev/null | head -1 || true)
    [ -n "$WID" ] && break
    kill -0 "$APP_PID" 2>/dev/null || { cat "$WORK/app.log"; fail "the program exited at start"; }
    sleep 0.2
done
[ -n "$WID" ] || fail "no VORNEX window appeared"
sleep 1.5

# The 800 x 600 editor sits at the bottom of the window, centred, under the options bar.
eval "$(xdotool getwindowgeometry --shell "$WID")"
OX=$(( (WIDTH - 800) / 2 ))
OY=$(( HEIGHT - 600 - OX ))
[ "$OX" -ge 0 ] && [ "$OY" -ge 0 ] || fail "window ${WIDTH}x${HEIGHT} is smaller than the editor"

shot() { import -window "$WID" "$1"; }
# Pixels of colour $3 inside the design-space rectangle $4 $5 $6 $7 of screenshot $1 ($2: label).
count_colour() {
    convert "$1" -crop "$6x$7+$(( OX + $4 ))+$(( OY + $5 ))" +repage -fill black +opaque "$3" -fill white -opaque "$3" \
        -format "%[fx:int(mean*w*h+0.5)]" info:
}
pixel() { convert "$1" -crop "1x1+$(( OX + $2 ))+$(( OY + $3 ))" +repage -format "%[hex:p{0,0}]" info:; }
click_at() { xdotool mousemove --window "$WID" $(( OX + $1 )) $(( OY + $2 )) click 1; }

shot "$WORK/before.png"
NAME_BEFORE=$(count_colour "$WORK/before.png" x '#FF2B2B' 206 417 90 22)
KEY_BEFORE=$(pixel "$WORK/before.png" 237 500)

# The grey D (the second white key of the first playable octave), held down.
xdotool mousemove --window "$WID" $(( OX + 245 )) $(( OY + 520 )) mousedown 1
sleep 1.0
shot "$WORK/pressed.png"
xdotool mouseup 1
NAME_AFTER=$(count_colour "$WORK/pressed.png" x '#FF2B2B' 206 417 90 22)
KEY_AFTER=$(pixel "$WORK/pressed.png" 237 500)
echo "chord name pixels: $NAME_BEFORE before, $NAME_AFTER while held; key pixel $KEY_BEFORE -> $KEY_AFTER"
[ "$NAME_BEFORE" -eq 0 ] || fail "the chord display was not empty at start"
[ "$NAME_AFTER" -gt 20 ] || fail "no chord name appeared in the chord display"
[ "$KEY_BEFORE" != "$KEY_AFTER" ] || fail "the clicked key did not show pressed"
[ -n "$SHOT" ] && cp "$WORK/pressed.png" "$SHOT"
sleep 1.5   # let the status message run out

# The down arrow loads the next preset: the preset display changes.
shot "$WORK/preset0.png"
convert "$WORK/preset0.png" -crop "422x42+$(( OX + 248 ))+$(( OY + 14 ))" +repage "$WORK/display0.png"
click_at 703 44
sleep 0.5
shot "$WORK/preset1.png"
convert "$WORK/preset1.png" -crop "422x42+$(( OX + 248 ))+$(( OY + 14 ))" +repage "$WORK/display1.png"
CHANGED=$(compare -metric AE "$WORK/display0.png" "$WORK/display1.png" null: 2>&1 || true)
echo "preset display pixels changed by the arrow: $CHANGED"
[ "${CHANGED%%.*}" -gt 20 ] 2>/dev/null || fail "the preset display did not change"

# PRESETS opens a menu window; Escape closes it again.
WINDOWS_BEFORE=$(xdotool search --onlyvisible --name "" 2>/dev/null | wc -l)
click_at 756 34
sleep 0.8
WINDOWS_OPEN=$(xdotool search --onlyvisible --name "" 2>/dev/null | wc -l)
echo "visible windows: $WINDOWS_BEFORE before PRESETS, $WINDOWS_OPEN with its menu"
[ "$WINDOWS_OPEN" -gt "$WINDOWS_BEFORE" ] || fail "the PRESETS menu did not open"
xdotool key Escape
sleep 0.3

kill -0 "$APP_PID" 2>/dev/null || { cat "$WORK/app.log"; fail "the program died"; }
echo "editor window: 1 passed, 0 failed"
