#!/usr/bin/env bash
# The standalone program and its sound devices, in a real window under Xvfb:
#  - with no sound device at all (no card, no JACK server) it starts, its window title says
#    "NO AUDIO DEVICE", and it keeps running;
#  - with JACK's dummy driver running it opens JACK (a JACK client with two output ports), its
#    title is plain again, and a held key on the editor's keyboard sounds on those ports.
# usage: standalone_jack.sh STANDALONE_EXE
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/private_shm.sh"
EXE="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
need_early() { command -v "$1" >/dev/null 2>&1 || { echo "FAIL: $1 is missing: install the Debian package $2"; exit 1; }; }
need_early Xvfb xvfb
need_early xdotool xdotool
source "$HERE/../gui/xvfb_session.sh"
source "$HERE/daw_env.sh"
need jack_rec jackd2
need python3 python3

start_app() {
    "$EXE" >"$WORK/app-$1.log" 2>&1 &
    APP_PID=$!
    APP_PIDS+=("$APP_PID")
    WID=""
    for _ in $(seq 1 100); do
        WID=$(xdotool search --onlyvisible --name "VORNEX" 2>/dev/null | head -1 || true)
        [ -n "$WID" ] && break
        kill -0 "$APP_PID" 2>/dev/null || { cat "$WORK/app-$1.log"; fail "the program exited at start ($1)"; }
        sleep 0.2
    done
    [ -n "$WID" ] || fail "no VORNEX window appeared ($1)"
}
title_becomes() {   # title_becomes TEXT: waits up to 5 s for the window title
    for _ in $(seq 1 50); do [ "$(xdotool getwindowname "$WID")" = "$1" ] && return 0; sleep 0.1; done
    echo "window title: '$(xdotool getwindowname "$WID")'"
    return 1
}

# 1. No sound device: ALSA's default is a card that does not exist, and no JACK server runs.
printf 'pcm.!default { type hw card 31 }\nctl.!default { type hw card 31 }\n' >"$HOME/.asoundrc"
start_app none
title_becomes "VORNEX - NO AUDIO DEVICE" || fail "the window does not say there is no audio device"
sleep 1
kill -0 "$APP_PID" 2>/dev/null || fail "the program died without a sound device"
kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true

# 2. JACK: the program's saved device choice is JACK, playing to the dummy driver.
start_jack
mkdir -p "$HOME/.config"
cat >"$HOME/.config/VORNEX.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""/>
  </VALUE>
</PROPERTIES>
XML
start_app jack
title_becomes "VORNEX" || fail "the window still says there is no audio device with JACK running"
PORTS=$(jack_lsp | grep "^VORNEX:" || true)
[ "$(echo "$PORTS" | grep -c .)" -eq 2 ] || { jack_lsp; fail "VORNEX opened no JACK client with two output ports"; }

# Hold the second white key of the editor's keyboard while recording the two ports.
eval "$(xdotool getwindowgeometry --shell "$WID")"
OX=$(( (WIDTH - 800) / 2 )); OY=$(( HEIGHT - 600 - OX ))
# shellcheck disable=SC2086
jack_rec -f "$WORK/jack.wav" -d 3 $PORTS >"$WORK/rec.log" 2>&1 &
REC_PID=$!
sleep 0.5
xdotool mousemove --window "$WID" $(( OX + 245 )) $(( OY + 520 )) mousedown 1
sleep 1.5
xdotool mouseup 1
wait "$REC_PID" || { cat "$WORK/rec.log"; fail "jack_rec failed"; }
PEAK=$(python3 - "$WORK/jack.wav" <<'PY'
import sys, wave, array
w = wave.open (sys.argv[1])
width = w.getsampwidth()
data = w.readframes (w.getnframes())
if width == 2:
    samples = array.array ("h", data); scale = 32768.0
elif width == 4:
    samples = array.array ("i", data); scale = 2147483648.0
else:
    samples = array.array ("b", data); scale = 128.0
print ("%.4f" % (max ((abs (s) for s in samples), default = 0) / scale))
PY
)
echo "peak of the JACK output while a key was held: $PEAK"
python3 -c "import sys; sys.exit (0 if float ('$PEAK') > 0.01 else 1)" || fail "nothing sounded on the JACK ports"
kill -0 "$APP_PID" 2>/dev/null || fail "the program died while playing through JACK"
echo "standalone and JACK: 2 passed, 0 failed"
