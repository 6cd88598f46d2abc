# Sourced by the real-host tests: a private work folder and HOME (so no host reads or writes the
# user's own plug-in folders, settings or caches), loud failures for missing tools, and a JACK
# server with the dummy driver under a name of its own (parallel tests never share one).
# Sets WORK, HOME; start_jack sets JACK_DEFAULT_SERVER and JACK_PID. Cleans up on exit.

fail() { echo "FAIL: $*"; exit 1; }

# need TOOL PACKAGE: a host test that cannot run fails, it never skips.
need() { command -v "$1" >/dev/null 2>&1 || fail "$1 is missing: install the Debian package $2 (tools/vornex.sh installs it)"; }

if [ -z "${WORK:-}" ]; then
    WORK="$(mktemp -d)"
    export HOME="$WORK/home"
    mkdir -p "$HOME"
    DAW_OWNS_WORK=1
fi
JACK_PID=""
APP_PIDS=()

# Headless hosts must never join an X server another test started: without DISPLAY the libraries
# fall back to ":0", which may be a GUI test's Xvfb that goes away mid-run. A display name that
# cannot exist keeps them headless; a test with its own Xvfb session has set DISPLAY already.
[ -n "${XVFB_PID:-}" ] || export DISPLAY=":vornex-headless"

daw_cleanup() {
    local pids=("${APP_PIDS[@]}")
    [ -n "$JACK_PID" ] && pids+=("$JACK_PID")
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # A server or client that does not end within three seconds of SIGTERM (a JACK server
    # shutting down on a loaded machine can wait for its clients for good) is killed, so the
    # test never outlives its work holding the runner's output open.
    local alive
    for _ in $(seq 1 30); do
        alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if declare -F cleanup >/dev/null; then cleanup; fi   # the Xvfb session's own clean-up
    [ -n "${DAW_OWNS_WORK:-}" ] && rm -rf "$WORK"
    return 0
}
trap daw_cleanup EXIT

start_jack() {
    need jackd jackd2
    need jack_lsp jackd2
    export JACK_DEFAULT_SERVER="vornex-test-$$-$RANDOM"
    export JACK_NO_AUDIO_RESERVATION=1
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$WORK/jackd.log" 2>&1 &
    JACK_PID=$!
    for _ in $(seq 1 300); do
        jack_lsp >/dev/null 2>&1 && return 0
        kill -0 "$JACK_PID" 2>/dev/null || break
        sleep 0.1
    done
    cat "$WORK/jackd.log"
    fail "jackd -d dummy did not start"
}
