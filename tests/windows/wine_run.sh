#!/usr/bin/env bash
# Runs a Windows console program under Wine, in the prefix made by wine_prefix.sh and with an
# Xvfb display of its own (JUCE's message loop needs a window system). The tests that share a
# prefix run one at a time (a CTest resource lock), so its Wine processes are ended after each.
# usage: wine_run.sh PREFIX PROGRAM.exe [ARGS...]
set -euo pipefail
source "$(dirname "$0")/wine_env.sh" "$1"
shift
source "$(dirname "$0")/../gui/xvfb_session.sh"
status=0
"$WINE" "$@" || status=$?
"$WINESERVER" -k 2>/dev/null || true
exit "$status"
