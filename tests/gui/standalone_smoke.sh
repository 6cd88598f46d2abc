#!/usr/bin/env bash
# Starts the standalone program in a real window under Xvfb, checks that it opens and paints,
# clicks around its editor and checks that it is still running.
# usage: standalone_smoke.sh STANDALONE_EXE [SCREENSHOT.png]
set -euo pipefail

EXE="$1"
SHOT="${2:-}"
source "$(dirname "$0")/xvfb_session.sh"

"$EXE" >"$WORK/app.log" 2>&1 &
APP_PID=$!

WID=""
for _ in $(seq 1 100); do
    WID=$(xdotool search --onlyvisible --name "VORNEX" 2>/dev/null | head -1 || true)
    [ -n "$WID" ] && break
    kill -0 "$APP_PID" 2>/dev/null || { echo "FAIL: the program exited at start"; cat "$WORK/app.log"; exit 1; }
    sleep 0.2
done
[ -n "$WID" ] || { echo "FAIL: no VORNEX window appeared"; exit 1; }
sleep 1.5

eval "$(xdotool getwindowgeometry --shell "$WID")"
echo "window $WID at ${X},${Y} size ${WIDTH}x${HEIGHT}"
[ "$WIDTH" -ge 400 ] && [ "$HEIGHT" -ge 300 ] || { echo "FAIL: window too small"; exit 1; }

# It painted: the window is not one flat colour.
import -window "$WID" "$WORK/shot.png"
COLOURS=$(convert "$WORK/shot.png" -format %k info:)
echo "distinct colours in the window: $COLOURS"
[ "$COLOURS" -gt 1 ] || { echo "FAIL: the window did not paint"; exit 1; }
[ -n "$SHOT" ] && cp "$WORK/shot.png" "$SHOT"

# A few clicks and a drag over the editor area.
for pos in "200 300" "400 450" "600 520" "120 150" "700 100"; do
    set -- $pos
    xdotool mousemove --window "$WID" "$1" "$2" click 1
    sleep 0.2
done
xdotool mousemove --window "$WID" 250 500 mousedown 1 mousemove --window "$WID" 700 500 mouseup 1
sleep 0.5

kill -0 "$APP_PID" 2>/dev/null || { echo "FAIL: the program died after the clicks"; cat "$WORK/app.log"; exit 1; }
echo "standalone smoke: 1 passed, 0 failed"
