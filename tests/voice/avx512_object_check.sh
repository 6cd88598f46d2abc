#!/bin/bash
# The AVX-512 voice renderer's object file may define nothing but the renderer: any other function
# compiled there (an inline function kept out of line, a template instance) could be the copy the
# linker keeps for every caller and run AVX-512 instructions on processors without them. The
# file's static initialiser, which runs on every processor when the plug-in loads, must use no
# VEX or EVEX instruction at all.
set -euo pipefail
build_dir="$1"
object=$(find "$build_dir" -path '*VORNEX.dir*' -name 'VoicePoolAvx512.cpp.o' | head -n 1)
[ -n "$object" ] || { echo "no object file for VoicePoolAvx512.cpp under $build_dir"; exit 1; }

renderer='vnx::VoicePool::renderBlockAvx512(double*, int)'
fail=0

# Global and weak functions: the renderer alone.
exported=$(nm -C --defined-only "$object" | awk '$2 ~ /^[TWi]$/ { $1 = ""; $2 = ""; sub (/^  /, ""); print }')
if [ "$exported" != "$renderer" ]; then
    echo "functions defined besides the renderer:"; echo "$exported"; fail=1
fi

# Local functions: only the renderer's own cold part (code the compiler moved out of its hot
# path, reached from it alone) and the static initialiser, free of VEX and EVEX instructions
# (in a sanitizer build, the sanitizer's constructor and destructor of the file, which run at
# load and unload on every processor too).
while read -r name; do
    case "$name" in
        _ZN3vnx9VoicePool17renderBlockAvx512EPdi.cold) ;;
        _GLOBAL__sub_I_*|_sub_I_*|_sub_D_*)
            wide=$(objdump -d --no-show-raw-insn "$object" | awk -v f="<$name>:" '$2 == f { on = 1; next } on && /^$/ { on = 0 } on { print }' \
                   | awk '$2 ~ /^(v|k)/ || /[xyz]mm/' || true)
            if [ -n "$wide" ]; then echo "the static initialiser uses vector instructions:"; echo "$wide"; fail=1; fi ;;
        *) echo "local function defined besides the renderer: $name"; fail=1 ;;
    esac
done < <(nm --defined-only "$object" | awk '$2 == "t" { print $3 }')

# And the renderer is built for the wide registers.
if [ "$(objdump -d --no-show-raw-insn "$object" | grep -c 'zmm' || true)" = 0 ]; then
    echo "the renderer uses no AVX-512 register"; fail=1
fi

[ "$fail" = 0 ] && echo "AVX-512 renderer object: only the renderer, initialiser without vector instructions"
exit "$fail"
