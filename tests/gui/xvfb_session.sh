# Sourced by the GUI tests: a private HOME and work folder, an Xvfb server on a display it picks
# itself (so parallel tests never collide), and clean-up of the server and of APP_PID on exit.
# Sets WORK, HOME, DISPLAY, XVFB_PID; the caller sets APP_PID when it starts the program.

WORK="$(mktemp -d)"
export HOME="$WORK/home"
mkdir -p "$HOME"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
export DISPLAY=":$(tr -d '[:space:]' < "$WORK/display")"

for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
if ! xdpyinfo >/dev/null 2>&1; then
    echo "FAIL: Xvfb did not start"
    exit 1
fi
