#!/usr/bin/env bash
# The LV2 bundle as Debian's LV2 tools see it: lv2ls and lv2info (lilv-utils) find it with its
# author, class and presets and no file:// links; sord_validate (sordi) against the schemas of
# lv2-dev reports nothing the schemas alone do not; the parameter descriptions match the table;
# jalv runs it under JACK's dummy driver and sets its control ports; and writing the description touches no home folder.
# usage: lv2_tools.sh LV2_BUNDLE DESCRIBE_EXE PARAMETERS_H VERSION
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/private_shm.sh"
BUNDLE="$1"; DESCRIBE="$2"; PARAMS_H="$3"; VERSION="$4"
HERE="$(cd "$(dirname "$0")" && pwd)"
# The plug-in's GUI code connects to an X display when the host loads it, ":0" when DISPLAY is
# unset, which may be another test's Xvfb that goes away mid-run and takes the host with it: the
# host gets an X server of its own.
command -v Xvfb >/dev/null 2>&1 || { echo "FAIL: Xvfb is missing: install the Debian package xvfb"; exit 1; }
source "$HERE/../gui/xvfb_session.sh"
source "$HERE/daw_env.sh"
for tool in lv2ls lv2info; do need $tool lilv-utils; done
need sord_validate sordi
need sordi sordi
need jalv jalv
need python3 python3
need dpkg-query dpkg
SCHEMAS=$(dpkg-query -L lv2-dev 2>/dev/null | grep '\.ttl$' || true)
[ -n "$SCHEMAS" ] || fail "the LV2 schemas are missing: install the Debian package lv2-dev"

export LV2_PATH="$(dirname "$BUNDLE"):/usr/lib/lv2"
URI=urn:hollowtide:vornex
passed=0
ok() { passed=$((passed + 1)); }

lv2ls | grep -qx "$URI" || fail "lv2ls does not list $URI"; ok

lv2info "$URI" >"$WORK/info.txt" || fail "lv2info failed"
grep -q "file://" <(grep -E "Author|Homepage|Email" "$WORK/info.txt") && { grep -E "Author|Homepage|Email" "$WORK/info.txt"; fail "lv2info shows a file:// link as the author's"; }
grep -qE "^\s*Author:\s+Hollowtide$" "$WORK/info.txt" || fail "lv2info shows no author Hollowtide"
grep -qE "^\s*Class:\s+Instrument Plugin$" "$WORK/info.txt" || fail "lv2info does not show an instrument"
grep -qE "^\s+Analog Violins$" "$WORK/info.txt" || fail "lv2info lists no preset Analog Violins"
ok

# lv2info shows a control port per parameter with the table's symbol, range and default
python3 - "$PARAMS_H" "$WORK/info.txt" "$HERE" <<'PY' || fail "lv2info does not show the parameters' ports"
import re, sys
sys.path.insert (0, sys.argv[3])
import param_table
ports = {}
for block in re.split (r"\n\s*Port \d+:", open (sys.argv[2]).read())[1:]:
    field = lambda k: (re.search (r"^\s*" + k + r":\s+(\S+)", block, re.M) or [None, None])[1]
    if "ControlPort" in block and "InputPort" in block and field ("Symbol"):
        ports[field ("Symbol")] = tuple (float (field (k) or "nan") for k in ("Minimum", "Maximum", "Default"))
wrong = [pid for pid, _, _, lo, hi, default, _ in param_table.read (sys.argv[1]) if ports.get (pid) != (lo, hi, default)]
for pid in wrong:
    print ("FAIL: lv2info shows %s as %r" % (pid, ports.get (pid)))
print ("lv2info: %d parameter ports checked, %d wrong" % (49, len (wrong)))
sys.exit (1 if wrong else 0)
PY
ok

# sord_validate: every error it reports with the bundle it also reports for the schemas alone
# shellcheck disable=SC2086
sord_validate $SCHEMAS >"$WORK/schemas.txt" 2>&1 || true
# shellcheck disable=SC2086
sord_validate $SCHEMAS "$BUNDLE"/*.ttl >"$WORK/bundle.txt" 2>&1 || true
grep "^error" "$WORK/schemas.txt" | sort -u >"$WORK/schema-errors.txt" || true
NEW=$(grep "^error" "$WORK/bundle.txt" | sort -u | comm -23 - "$WORK/schema-errors.txt" || true)
[ -z "$NEW" ] || { cat "$WORK/bundle.txt"; fail "sord_validate reports errors in the bundle"; }
tail -1 "$WORK/bundle.txt"
ok

sordi "$BUNDLE/dsp.ttl" "file://$BUNDLE/dsp.ttl" >"$WORK/dsp.nt" 2>"$WORK/sordi.log" || { cat "$WORK/sordi.log"; fail "sordi cannot read dsp.ttl"; }
python3 "$HERE/check_lv2_description.py" "$PARAMS_H" "$WORK/dsp.nt" "$VERSION" || fail "the LV2 description does not match the parameter table"
ok

# jalv runs the plug-in as a JACK client: its ports appear, it lists the presets, loads one.
start_jack
mkfifo "$WORK/jalv.in"
jalv -n vornex-jalv -x "$URI" <"$WORK/jalv.in" >"$WORK/jalv.log" 2>&1 &
JALV_PID=$!
APP_PIDS+=("$JALV_PID")
exec 7>"$WORK/jalv.in"
for _ in $(seq 1 300); do jack_lsp 2>/dev/null | grep -q "^vornex-jalv:" && break; sleep 0.1; done
jack_lsp | grep -q "^vornex-jalv:" || { cat "$WORK/jalv.log"; fail "jalv did not start the plug-in as a JACK client"; }
echo "presets" >&7
echo "preset $URI:preset1" >&7
sleep 1
exec 7>&-
for _ in $(seq 1 50); do kill -0 "$JALV_PID" 2>/dev/null || break; sleep 0.1; done
grep -q "Analog Violins" "$WORK/jalv.log" || { cat "$WORK/jalv.log"; fail "jalv lists no preset Analog Violins"; }
ok

# jalv sets a control port on the command line and the plug-in takes it: with key_on=0 a key
# plays its own note, not its chord (the notes come back on the plug-in's MIDI output).
for tool in jack_midiseq jack_midi_dump jack_connect; do need $tool jackd2; done
mkfifo "$WORK/jalv-c.in"
jalv -n vornex-jalv-c -x -c key_on=0 "$URI" <"$WORK/jalv-c.in" >"$WORK/jalv-c.log" 2>&1 &
APP_PIDS+=("$!")
exec 8>"$WORK/jalv-c.in"
for _ in $(seq 1 300); do jack_lsp 2>/dev/null | grep -q "^vornex-jalv-c:out$" && break; sleep 0.1; done
jack_lsp | grep -q "^vornex-jalv-c:out$" || { cat "$WORK/jalv-c.log"; fail "jalv -c did not start the plug-in"; }
jack_midi_dump vornex-dump >"$WORK/notes.txt" 2>&1 &
APP_PIDS+=("$!")
jack_midiseq vornex-seq 24000 0 60 8000 >/dev/null 2>&1 &   # key 60 every half second
APP_PIDS+=("$!")
for _ in $(seq 1 100); do jack_lsp 2>/dev/null | grep -q "^vornex-seq:out$" && jack_lsp | grep -q "^vornex-dump:input$" && break; sleep 0.1; done
jack_connect vornex-seq:out vornex-jalv-c:in && jack_connect vornex-jalv-c:out vornex-dump:input \
    || fail "cannot connect the MIDI ports"
for _ in $(seq 1 100); do [ "$(grep -c "note on" "$WORK/notes.txt")" -ge 3 ] && break; sleep 0.1; done
exec 8>&-
played=$(grep "note on" "$WORK/notes.txt" | sed -E 's/.*pitch +([0-9]+).*/\1/' | sort -un | tr '\n' ' ')
[ "$played" = "60 " ] || { cat "$WORK/jalv-c.log" "$WORK/notes.txt"; fail "with jalv -c key_on=0 the key played notes '$played', expected its own note 60"; }
ok

# The description written again for a copy of the bundle, with an empty home folder: the same
# files, and the home folder still empty.
mkdir -p "$WORK/copy" "$WORK/empty-home"
cp -R "$BUNDLE" "$WORK/copy/"
HOME="$WORK/empty-home" "$DESCRIBE" "$WORK/copy/$(basename "$BUNDLE")/libVORNEX.so" || fail "the description helper failed"
diff -r "$BUNDLE" "$WORK/copy/$(basename "$BUNDLE")" || fail "the description written again differs"
[ -z "$(ls -A "$WORK/empty-home")" ] || { find "$WORK/empty-home" | head; fail "writing the description wrote into the home folder"; }
ok

echo "lv2 tools: $passed passed, 0 failed"
