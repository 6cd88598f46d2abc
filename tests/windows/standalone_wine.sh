#!/usr/bin/env bash
# The Windows standalone program under Wine, in a real window under Xvfb:
# - its first frame matches the Linux program's frame pixel for pixel (the panel, its artwork
#   and its text: PNG decoding, font loading and text drawing on Windows), and its text areas
#   carry as much ink as on Linux (legible, not blank);
# - a key of its keyboard plays a chord (the audio callback runs) and the chord display shows it;
# - the preset arrow repaints the panel (the panel keeps updating after its first paint);
# - the close button ends the program cleanly (exit status 0), leaving its settings file in the
#   application-data folder, and a second start brings the last state back;
# - the factory library is in the Windows Documents folder.
# usage: standalone_wine.sh PREFIX VORNEX.exe LINUX_STANDALONE
set -euo pipefail
PREFIX="$1" WIN_EXE="$2" LINUX_EXE="$3"
fail() { echo "FAIL: $*"; echo "windows standalone: 0 passed, 1 failed"; exit 1; }
source "$(dirname "$0")/wine_env.sh" "$PREFIX"
source "$(dirname "$0")/../gui/xvfb_session.sh"
# A null PCM as the default ALSA device: both programs get a running audio callback without a
# card (under Wine through its Windows audio drivers).
printf 'pcm.!default { type null }\n' > "$HOME/.asoundrc"

find_window() {   # waits for the program $1 (a pid) to show its window; sets WID, OX, OY
    WID=""
    for _ in $(seq 1 300); do
        WID=$(xdotool search --onlyvisible --name "^VORNEX$" 2>/dev/null | head -1 || true)
        [ -n "$WID" ] && break
        kill -0 "$1" 2>/dev/null || fail "the program exited at start"
        sleep 0.2
    done
    [ -n "$WID" ] || fail "no VORNEX window appeared"
    eval "$(xdotool getwindowgeometry --shell "$WID")"
    # the 800 x 600 editor sits at the bottom of the window, centred, under the title bar
    OX=$(( (WIDTH - 800) / 2 ))
    OY=$(( HEIGHT - 600 - OX ))
    [ "$OX" -ge 0 ] && [ "$OY" -ge 0 ] || fail "window ${WIDTH}x${HEIGHT} is smaller than the editor"
}
editor_shot() { import -window "$WID" "$WORK/window.png"; convert "$WORK/window.png" -crop "800x600+$OX+$OY" +repage "$1"; }
# Pixels of design-space rectangle $2 $3 $4 $5 of editor frame $1 that are not one of its two
# most common colours (a display's background has two, its scan lines): the ink of its text.
ink() {
    local crop="$4x$5+$2+$3" background
    background=$(convert "$1" -crop "$crop" +repage -format %c histogram:info:- | sort -rn | head -2 \
                 | grep -o '#[0-9A-Fa-f]\{6\}' | sed 's/^/-transparent /' | tr '\n' ' ')
    convert "$1" -crop "$crop" +repage -alpha set -fuzz 6% $background -alpha extract -format "%[fx:int(mean*w*h+0.5)]" info:
}
wait_exit() {   # waits up to 20 s for the program $1 to end; sets STATUS (its exit status or "timeout")
    for _ in $(seq 1 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.2; done
    if kill -0 "$1" 2>/dev/null; then STATUS=timeout; return; fi
    STATUS=0
    wait "$1" || STATUS=$?
    APP_PID=""
}

# Pixels in which the rectangle W H X Y ($3..$6, default the whole editor) of frames $1 and $2
# differ.
differ() {
    local crop="${3:-800}x${4:-600}+${5:-0}+${6:-0}"
    convert "$1" -crop "$crop" +repage "$WORK/a.png"
    convert "$2" -crop "$crop" +repage "$WORK/b.png"
    local n
    n=$(compare -metric AE "$WORK/a.png" "$WORK/b.png" null: 2>&1 || true)
    echo "${n%%.*}"
}
PRESET_DISPLAY="422 42 248 14"
# Each check below waits for what it looks for (a frame every half second, 20 s at most), so a
# slow machine only makes it slower.
TRIES=40

# The Linux program's first frame, once two frames in a row are the same.
"$LINUX_EXE" >"$WORK/linux.log" 2>&1 &
APP_PID=$!
find_window "$APP_PID"
sleep 1
editor_shot "$WORK/linux.png"
for _ in $(seq 1 $TRIES); do
    sleep 0.5
    editor_shot "$WORK/linux-next.png"
    [ "$(differ "$WORK/linux.png" "$WORK/linux-next.png")" -eq 0 ] && break
    mv "$WORK/linux-next.png" "$WORK/linux.png"
done
kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true

# The Windows program, until its frame matches.
"$WINE" "$WIN_EXE" >"$WORK/wine.log" 2>&1 &
APP_PID=$!
find_window "$APP_PID"
for _ in $(seq 1 $TRIES); do
    sleep 0.5
    editor_shot "$WORK/windows.png"
    DIFF=$(differ "$WORK/linux.png" "$WORK/windows.png")
    [ "$DIFF" -le 64 ] && break
done
WHERE=$(convert "$WORK/linux.png" "$WORK/windows.png" -compose difference -composite -colorspace gray -threshold 0 -format "%@" info: 2>/dev/null)
echo "pixels that differ from the Linux frame: $DIFF (inside $WHERE)"
[ "$DIFF" -le 64 ] || fail "the Windows frame differs from the Linux frame"

# text areas: preset display, chord degree display, section headers, modifier key labels
for area in "248 14 422 42" "556 417 230 22" "12 98 776 14" "10 470 195 95"; do
    LIN=$(ink "$WORK/linux.png" $area)
    WIN=$(ink "$WORK/windows.png" $area)
    echo "text ink in $area: linux $LIN, windows $WIN"
    [ "$LIN" -gt 20 ] || fail "no text in the Linux frame at $area"
    [ $(( WIN * 10 )) -ge $(( LIN * 9 )) ] && [ $(( WIN * 10 )) -le $(( LIN * 11 )) ] || fail "the text at $area is not as on Linux"
done

# A key of the on-screen keyboard (the grey D) plays its chord through the audio callback: the
# chord display shows the chord's name while the key is held.
NAME_BEFORE=$(ink "$WORK/windows.png" 206 417 90 22)
xdotool mousemove --window "$WID" $(( OX + 245 )) $(( OY + 520 )) mousedown 1
for _ in $(seq 1 $TRIES); do
    sleep 0.5
    editor_shot "$WORK/pressed.png"
    NAME_HELD=$(ink "$WORK/pressed.png" 206 417 90 22)
    [ "$NAME_HELD" -gt 20 ] && break
done
xdotool mouseup 1
echo "chord name ink: $NAME_BEFORE before the key, $NAME_HELD while held"
[ "$NAME_BEFORE" -eq 0 ] && [ "$NAME_HELD" -gt 20 ] || fail "the key did not play its chord"

# The preset arrow steps to the next preset; the preset display repaints.
editor_shot "$WORK/before-step.png"
xdotool mousemove --window "$WID" $(( OX + 703 )) $(( OY + 44 )) click 1
for _ in $(seq 1 $TRIES); do
    sleep 0.5
    editor_shot "$WORK/stepped.png"
    CHANGED=$(differ "$WORK/before-step.png" "$WORK/stepped.png" $PRESET_DISPLAY)
    [ "$CHANGED" -gt 20 ] && break
done
echo "preset display pixels changed by the arrow: $CHANGED"
[ "$CHANGED" -gt 20 ] || fail "the preset display did not change"
sleep 1   # the settings file is written 3 s after a change, and at exit

# The close button (the right end of the title bar) ends the program cleanly.
xdotool mousemove --window "$WID" $(( WIDTH - 18 )) 14 click 1
wait_exit "$APP_PID"
echo "exit status after the close button: $STATUS"
[ "$STATUS" = "0" ] || fail "the program did not exit cleanly"

SETTINGS="$WIN_USER_DIR/AppData/Roaming/VORNEX/VORNEX.settings"
[ -f "$SETTINGS" ] || fail "no VORNEX.settings in the application-data folder"
grep -q 'name="filterState"' "$SETTINGS" || fail "the settings file holds no instrument state"
PRESETS="$WIN_USER_DIR/Documents/VORNEX Presets"
FACTORY=$( (find "$PRESETS/Vornex Factory" "$PRESETS/106 Factory" -name '*.vnxpreset' 2>/dev/null || true) | wc -l)
echo "factory presets in Documents: $FACTORY"
[ "$FACTORY" -eq 299 ] || fail "the factory library is not in the Documents folder"

# A second start shows the state the first one ended on: not the INIT preset it started with.
"$WINE" "$WIN_EXE" >"$WORK/wine2.log" 2>&1 &
APP_PID=$!
find_window "$APP_PID"
for _ in $(seq 1 $TRIES); do
    sleep 0.5
    editor_shot "$WORK/restarted.png"
    RESTORED=$(differ "$WORK/before-step.png" "$WORK/restarted.png" $PRESET_DISPLAY)
    [ "$RESTORED" -gt 20 ] && break
done
echo "preset display pixels that differ from INIT after the restart: $RESTORED"
[ "$RESTORED" -gt 20 ] || fail "the restart did not bring back the last preset"
xdotool mousemove --window "$WID" $(( WIDTH - 18 )) 14 click 1
wait_exit "$APP_PID"
[ "$STATUS" = "0" ] || fail "the second run did not exit cleanly"

"$WINESERVER" -k 2>/dev/null || true
echo "windows standalone: 1 passed, 0 failed"
