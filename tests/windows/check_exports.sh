#!/usr/bin/env bash
# The Windows deliverables as files: the VST3 bundle layout, the module's exports, the version
# resource of both binaries, and that both import only Windows system DLLs (the compiler's
# runtimes are linked in statically).
# usage: check_exports.sh OBJDUMP VORNEX.vst3-BUNDLE VORNEX.exe
set -euo pipefail
OBJDUMP="$1" BUNDLE="$2" EXE="$3"
fail() { echo "FAIL: $*"; echo "windows exports: 0 passed, 1 failed"; exit 1; }

MODULE="$BUNDLE/Contents/x86_64-win/VORNEX.vst3"
[ -f "$MODULE" ] || fail "no module at Contents/x86_64-win/VORNEX.vst3 in the bundle"
[ -f "$EXE" ] || fail "no standalone program"

HEADERS=$("$OBJDUMP" -p "$MODULE") || fail "objdump cannot read the module"
EXPORTS=$(echo "$HEADERS" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
          | awk 'NF >= 3 && $1 == "[" {print $3} NF == 2 && $1 ~ /^\[/ {print $2}' | sort | tr '\n' ' ')
echo "module exports: $EXPORTS"
[ "$EXPORTS" = "ExitDll GetPluginFactory InitDll " ] || fail "the module must export exactly ExitDll, GetPluginFactory and InitDll"

EXE_HEADERS=$("$OBJDUMP" -p "$EXE")
echo "$EXE_HEADERS" | grep 'Subsystem.*Windows GUI' || fail "VORNEX.exe is not a Windows GUI program"

STRINGS="$(dirname "$OBJDUMP")/$(basename "$OBJDUMP" | sed 's/objdump$/strings/')"
[ -x "$STRINGS" ] || STRINGS=strings
EXPECTED="CompanyName Hollowtide FileDescription VORNEX FileVersion 0.9.12 ProductName VORNEX ProductVersion 0.9.12"
for binary in "$MODULE" "$EXE"; do
    VERSION=$("$STRINGS" -el "$binary" | grep -A1 -x -E 'CompanyName|FileDescription|FileVersion|ProductName|ProductVersion' \
              | grep -v -- '^--$' | paste -sd' ')
    echo "$(basename "$binary") version resource: $VERSION"
    [ "$VERSION" = "$EXPECTED" ] || fail "$(basename "$binary") has the wrong version resource"
done

for binary in "$MODULE" "$EXE"; do
    DLLS=$("$OBJDUMP" -p "$binary" | sed -n 's/^\s*DLL Name: //p' | sort -u | tr '\n' ' ')
    echo "$(basename "$binary") imports: $DLLS"
    for dll in $DLLS; do
        case "$(echo "$dll" | tr 'A-Z' 'a-z')" in
            advapi32.dll|comdlg32.dll|dxgi.dll|gdi32.dll|imm32.dll|kernel32.dll|msvcrt.dll|ole32.dll|oleaut32.dll| \
            shell32.dll|shlwapi.dll|user32.dll|version.dll|wininet.dll|winmm.dll|ws2_32.dll|wsock32.dll|rpcrt4.dll| \
            uuid.dll|opengl32.dll|dwmapi.dll|setupapi.dll|crypt32.dll|bcrypt.dll|uxtheme.dll) ;;
            *) fail "$(basename "$binary") needs $dll, which is not part of Windows" ;;
        esac
    done
done
echo "windows exports: 1 passed, 0 failed"
