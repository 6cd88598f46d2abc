#!/usr/bin/env bash
# `cmake --install` lays VORNEX out like a Linux package under the prefix (/usr/local unless told
# otherwise), and hosts find the installed plug-ins there.
# usage: install_layout.sh BUILD_DIR
set -euo pipefail
BUILD="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/daw_env.sh"
need cmake cmake
need lv2ls lilv-utils

DESTDIR="$WORK/root" cmake --install "$BUILD" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "cmake --install failed"; }
PREFIX="$WORK/root/usr/local"
missing=0
for f in lib/vst3/VORNEX.vst3/Contents/x86_64-linux/VORNEX.so \
         lib/lv2/VORNEX.lv2/libVORNEX.so lib/lv2/VORNEX.lv2/manifest.ttl lib/lv2/VORNEX.lv2/dsp.ttl lib/lv2/VORNEX.lv2/ui.ttl \
         bin/VORNEX bin/vornex-render share/doc/vornex/LICENSE; do
    [ -e "$PREFIX/$f" ] || { echo "FAIL: $f was not installed"; missing=$((missing + 1)); }
done
for f in bin/VORNEX bin/vornex-render lib/lv2/VORNEX.lv2/libVORNEX.so; do
    [ -x "$PREFIX/$f" ] || { echo "FAIL: $f is not executable"; missing=$((missing + 1)); }
done
[ "$missing" -eq 0 ] || fail "$missing installed files missing or wrong"

# nothing else went anywhere: every installed path is under the prefix
grep -- "-- Installing: " "$WORK/install.log" | grep -v -- "-- Installing: $PREFIX/" && fail "files installed outside the prefix"

LV2_PATH="$PREFIX/lib/lv2:/usr/lib/lv2" lv2ls | grep -qx urn:hollowtide:vornex || fail "lv2ls does not find the installed LV2"
"$PREFIX/bin/vornex-render" --help >/dev/null 2>&1 || fail "the installed renderer does not run"
echo "install layout: 1 passed, 0 failed"
