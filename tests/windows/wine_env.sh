# Sourced by the Windows tests: Wine 8 in the private prefix $1 (made by wine_prefix.sh), quiet,
# without the .NET and HTML engines (which would ask to be downloaded).
# Sets WINE, WINESERVER and WIN_USER_DIR (the Windows user's folder inside the prefix).
export WINEPREFIX="$1"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE="$(command -v wine64 || true)"
[ -n "$WINE" ] || { echo "FAIL: wine64 not found (install wine64)"; exit 1; }
WINESERVER="$(dirname "$WINE")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER="$(command -v wineserver || true)"
WIN_USER_DIR="$WINEPREFIX/drive_c/users/$(id -un)"
