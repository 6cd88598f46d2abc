#!/usr/bin/env bash
# Makes a fresh Wine prefix for the Windows tests, or with "stop" ends its Wine server.
# usage: wine_prefix.sh PREFIX [stop]
set -euo pipefail
source "$(dirname "$0")/wine_env.sh" "$1"

if [ "${2:-}" = "stop" ]; then
    [ -f "$WINEPREFIX/system.reg" ] && "$WINESERVER" -k 2>/dev/null || true
    exit 0
fi

[ -f "$WINEPREFIX/system.reg" ] && "$WINESERVER" -k 2>/dev/null || true
rm -rf "$WINEPREFIX" "$WINEPREFIX.home"
# Wine links the user's Documents and similar folders to HOME: a private HOME keeps the build
# machine's folders out, and the links are then replaced by real folders, as on Windows.
mkdir -p "$WINEPREFIX.home"
HOME="$WINEPREFIX.home" "$WINE" wineboot -i >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log"; echo "FAIL: wineboot"; exit 1; }
"$WINESERVER" -w

for link in "$WIN_USER_DIR"/*; do
    if [ -L "$link" ]; then
        rm "$link"
        mkdir "$link"
    fi
done
[ -d "$WIN_USER_DIR/Documents" ] && [ -d "$WIN_USER_DIR/AppData/Roaming" ] || { echo "FAIL: no user folders in $WIN_USER_DIR"; exit 1; }
echo "Wine prefix ready"
