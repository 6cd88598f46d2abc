# Sourced by the GUI tests: a private HOME and work folder, an Xvfb server on a display it picks
# itself (so parallel tests never collide), and clean-up of the server and of APP_PID on exit.
# Sets WORK, HOME, DISPLAY, XVFB_PID; the caller sets APP_PID when it starts the program.

WORK="$(mktemp -d)"
export HOME="$WORK/home"
mkdir -p "$HOME"

# Starts Xvfb and waits until it answers; a loaded machine can take many seconds, so the wait is
# generous and a server that never answers is replaced once.
start_xvfb() {
    rm -f "$WORK/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" >>"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 300); do [ -s "$WORK/display" ] && break; sleep 0.1; done
    [ -s "$WORK/display" ] || return 1
    export DISPLAY=":$(tr -d '[:space:]' < "$WORK/display")"
    for _ in $(seq 1 200); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}

XVFB_PID=""
APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

if ! start_xvfb; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    if ! start_xvfb; then
        echo "FAIL: Xvfb did not start"
        cat "$WORK/xvfb.log"
        exit 1
    fi
fi
