#!/usr/bin/env bash
# VORNEX in Ardour 7, headless (ardour7-lua, the "None (Dummy)" backend), as VST3 and as LV2,
# each with and without a host preset chosen: what Ardour reads for a new instance (ranges,
# defaults, steps) and that a saved session reopens exactly as it was saved.
# usage: ardour_sessions.sh VST3_BUNDLE LV2_BUNDLE PARAMETERS_H
set -euo pipefail
VST3="$(realpath "$1")"; LV2="$(realpath "$2")"; PARAMS_H="$(realpath "$3")"
HERE="$(cd "$(dirname "$0")" && pwd)"
# The plug-in's GUI code connects to an X display when the host loads it, ":0" when DISPLAY is
# unset, which may be another test's Xvfb that goes away mid-run and takes the host with it: the
# host gets an X server of its own.
command -v Xvfb >/dev/null 2>&1 || { echo "FAIL: Xvfb is missing: install the Debian package xvfb"; exit 1; }
source "$HERE/../gui/xvfb_session.sh"
source "$HERE/daw_env.sh"
need ardour7-lua ardour
need python3 python3
SCANNER=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$SCANNER" ] || fail "$SCANNER is missing: install the Debian package ardour"

# The hosts see the build tree's bundles only: a private copy of the VST3 (Ardour keeps one
# cache entry per bundle path) and the LV2 folder beside the system's LV2 specifications.
mkdir -p "$WORK/vst3"
cp -R "$VST3" "$WORK/vst3/"
export VST3_PATH="$WORK/vst3"
export LV2_PATH="$(dirname "$LV2"):/usr/lib/lv2"
# Ardour's first start in a fresh HOME empties the plug-in cache, so it starts once before the scan.
echo 'os.exit (0)' >"$WORK/first-start.lua"
timeout 60 ardour7-lua "$WORK/first-start.lua" >"$WORK/first-start.log" 2>&1 || true
scan() {
    LD_LIBRARY_PATH=/usr/lib/ardour7 "$SCANNER" -f "$WORK/vst3/$(basename "$VST3")" >"$WORK/scan.log" 2>&1 \
        || { cat "$WORK/scan.log"; fail "the VST3 scan failed"; }
}
scan

# the parameter ids in table order, for the script to name Ardour's controls
export VNX_PARAM_IDS="$(cd "$HERE" && python3 -c 'import param_table, sys; print (" ".join (r[0] for r in param_table.read (sys.argv[1])))' "$PARAMS_H")"

passed=0; failed=0
check() {   # check WHAT GOT EXPECTED (a failure shows the values Ardour read at each step)
    if [ "$2" = "$3" ]; then passed=$((passed + 1)); else
        failed=$((failed + 1)); echo "FAIL: $1: $2, expected $3"; grep "^VALUE" "$out" || true
    fi
}
# the rounded plain values of a VALUE line
values() { awk -v w="$2" '$1 == "VALUE" && $2 == w { printf "%d %d", $3 + 0.5, $4 + 0.5 }' "$1"; }

# Each case: FORMAT:PRESET:ORDER, ORDER "edit-first" choosing the preset after the two edits
# (the LV2 preset carries its port values, so the host's controls follow it; a reopened session
# shows the preset and must not put the earlier edits back over the plug-in's state).
for case in "VST3:Analog Violins:" "VST3::" "LV2:Analog Violins:" "LV2::" "LV2:Analog Violins:edit-first"; do
    IFS=: read -r format preset order <<<"$case"
    export VNX_EDIT_FIRST=$([ "$order" = edit-first ] && echo 1 || echo 0)
    tag="${preset// /_}${order:+-$order}"
    out="$WORK/$format-$tag.txt"
    session="$WORK/session-$format-$tag"
    {
        for step in create reopen; do
            for attempt in 1 2; do
                VNX_STEP=$step VNX_FORMAT=$format VNX_SESSION="$session" VNX_PRESET="$preset" VNX_OUT="$out.$step" \
                    timeout 120 ardour7-lua "$HERE/ardour/session.lua" >"$out.$step.log" 2>&1 || true
                grep -q "^DONE" "$out.$step" 2>/dev/null && break
                [ "$attempt" = 2 ] && break
                # On a loaded machine Ardour has once missed the scanned VST3: scan again, once.
                # A run that stopped short otherwise (Ardour has crashed in its own start-up under
                # heavy load) is tried once more; its log is kept beside the second one.
                if grep -q "^ERROR Ardour does not know" "$out.$step" 2>/dev/null; then
                    scan
                else
                    echo "NOTE: $format $step (preset '${preset}') stopped short, trying once more"
                    tail -5 "$out.$step.log" || true
                fi
                mv "$out.$step.log" "$out.$step.first.log"
                [ "$step" = create ] && rm -rf "$session"
            done
            grep -q "^DONE" "$out.$step" 2>/dev/null \
                || { cat "$out.$step.log" "$out.$step" 2>/dev/null; fail "$format session (preset '${preset}'): $step did not complete"; }
            # the plug-in's whole state as the session saved it
            [ "$format" = LV2 ] && python3 "$HERE/lv2_state_values.py" "$session" >"$out.$step.state"
        done
        cat "$out.create" "$out.reopen" >"$out"
        what="$format, ${preset:-no preset}${order:+, $order}"

        if [ "$format" = VST3 ]; then
            [ -z "$preset" ] && check "$what: new instance VCF Freq, Reverb Mix" "$(values "$out" new)" "90 0"
            [ -n "$preset" ] && check "$what: preset VCF Freq, Reverb Mix" "$(values "$out" preset)" "88 35"
            check "$what: reopened VCF Freq, Reverb Mix" "$(values "$out" reopened)" "33 77"
        else
            # Ardour shows the LV2 control ports: a new instance at the defaults, the reopened
            # session at what it saved; the plug-in's state reopens exactly as it was saved.
            [ -z "$preset" ] && check "$what: new instance VCF Freq, Reverb Mix" "$(values "$out" new)" "90 0"
            [ -n "$preset" ] && check "$what: preset VCF Freq, Reverb Mix" "$(values "$out" preset)" "88 35"
            got=$(python3 "$HERE/lv2_state_values.py" "$session" vcf_freq rev_mix)
            if [ "$order" = edit-first ]; then
                check "$what: reopened VCF Freq, Reverb Mix" "$(values "$out" reopened)" "88 35"
                check "$what: reopened plug-in state" "$got" "vcf_freq=88 rev_mix=35"
            else
                check "$what: reopened VCF Freq, Reverb Mix" "$(values "$out" reopened)" "33 77"
                check "$what: reopened plug-in state" "$got" "vcf_freq=33 rev_mix=77"
            fi
            check "$what: the plug-in's whole state after reopening" "$(cat "$out.reopen.state")" "$(cat "$out.create.state")"
            if [ -z "$preset" ]; then
                python3 "$HERE/lv2_state_values.py" --check "$session" "$PARAMS_H" vcf_freq=33 rev_mix=77 \
                    && passed=$((passed + 1)) || failed=$((failed + 1))
                for when in new reopened; do
                    edits=(); [ "$when" = reopened ] && edits=(vcf_freq=33 rev_mix=77)
                    python3 "$HERE/check_ardour_params.py" --shown "$PARAMS_H" "$out" "$when" "${edits[@]}" \
                        && passed=$((passed + 1)) || failed=$((failed + 1))
                done
            fi
        fi
        if [ -z "$preset" ]; then
            python3 "$HERE/check_ardour_params.py" "$PARAMS_H" "$out" "$format" && passed=$((passed + 1)) || failed=$((failed + 1))
        fi
    }
done

echo "ardour sessions: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
