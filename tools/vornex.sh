#!/usr/bin/env bash
# VORNEX front door: installs what a fresh Debian 12 machine lacks, builds and then
#   demo     installs the plug-ins for this user, renders the bundled demo song to a WAV and
#            says where everything is
#   test     builds everything (the Windows deliverables too) and runs the whole test suite
#   windows  builds the Windows VST3 and standalone program and runs their tests under Wine
#   asan     builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
#            build-asan/ (no Windows deliverables) and runs the test suite there
# Run as root or with sudo available. BUILD_DIR and JOBS may be set in the environment.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
JOBS="${JOBS:-$(nproc)}"
# ccache keys on paths relative to the checkout, so a second clone reuses the first one's objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"

APT_PACKAGES=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source
    libasound2-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libx11-dev
    libfreetype-dev libfontconfig1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xdotool imagemagick x11-utils
    clang libclang-rt-14-dev
    python3
    libjack-jackd2-dev
    ardour jalv lilv-utils sordi lv2-dev jackd2
    mda-lv2 linux-perf valgrind
    # the Windows build (MinGW-w64 cross compiler, zlib, the libpng/libjpeg headers and stb for
    # the image codecs) and its tests (Wine 8 and the X libraries its display driver loads)
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    libstb-dev libpng-dev libjpeg-dev
    wine64 wine libxcomposite1 libxi6 libxrender1 libxrandr2 libxinerama1 libxcursor1 libxfixes3
)

install_packages() {
    local missing=()
    for p in "${APT_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    echo "Installing: ${missing[*]}"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# build [WINDOWS=ON|OFF] [TARGET...]
build() {
    local windows="$1"
    shift
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DVNX_WINDOWS="$windows" -DVNX_WINDOWS_JOBS="$JOBS"
    local targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build "$BUILD_DIR" -j "$JOBS" "${targets[@]}"
}

# The per-user installation: the plug-in bundles into the folders hosts search for the user.
install_for_user() {
    local vst3="$BUILD_DIR/VORNEX_artefacts/Release/VST3/VORNEX.vst3"
    local lv2="$BUILD_DIR/VORNEX_artefacts/Release/LV2/VORNEX.lv2"
    mkdir -p "$HOME/.vst3" "$HOME/.lv2"
    rm -rf "$HOME/.vst3/VORNEX.vst3" "$HOME/.lv2/VORNEX.lv2"
    cp -R "$vst3" "$HOME/.vst3/"
    cp -R "$lv2" "$HOME/.lv2/"
}

demo() {
    install_for_user
    local out="$ROOT/out"
    mkdir -p "$out"
    "$BUILD_DIR/bin/vornex-render" "$ROOT/assets/demo/demo-song.mid" "$out/demo-song.wav" \
        --preset "$ROOT/assets/demo/demo-song.vnxpreset" --tail 5   # the last chord rings out (tools/presets/sound_checks.py)
    echo
    echo "Demo song rendered to:   out/demo-song.wav"
    echo "VST3 plug-in installed:  ~/.vst3/VORNEX.vst3"
    echo "LV2 plug-in installed:   ~/.lv2/VORNEX.lv2"
    echo "Standalone program:      ${BUILD_DIR#$ROOT/}/VORNEX_artefacts/Release/Standalone/VORNEX"
}

# run_tests [CTEST ARGS...]
run_tests() {
    cd "$BUILD_DIR"
    ctest --output-on-failure -j "$JOBS" --timeout 900 "$@"
}

windows_summary() {
    echo
    echo "Windows VST3:        ${BUILD_DIR#$ROOT/}/windows/VORNEX_artefacts/Release/VST3/VORNEX.vst3"
    echo "Windows standalone:  ${BUILD_DIR#$ROOT/}/windows/VORNEX_artefacts/Release/Standalone/VORNEX.exe"
}

asan() {
    local dir="${ASAN_BUILD_DIR:-$ROOT/build-asan}"
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVNX_SANITIZE=ON -DVNX_WINDOWS=OFF
    cmake --build "$dir" -j "$JOBS"
    cd "$dir"
    # Leaks inside the system's LV2 hosting libraries (which the test host loads) are theirs;
    # tools/sanitizers/lsan.supp names them. Everything else fails the run. The tests labelled
    # daw load the plug-ins into installed hosts (Ardour, jalv) that are not built with the
    # sanitizer and cannot load a sanitized library; the project's own host tests cover that.
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    LSAN_OPTIONS="suppressions=$ROOT/tools/sanitizers/lsan.supp:print_suppressions=0" \
        ctest --output-on-failure -j "$JOBS" --timeout 1800 -LE daw
}

case "${1:-}" in
    demo) install_packages; build OFF; demo ;;
    test) install_packages; build ON; run_tests ;;
    # the Linux standalone is built too: the Windows program's frame is compared with its frame
    windows) install_packages; build ON vnx_windows VORNEX_Standalone; run_tests -L windows; windows_summary ;;
    asan) install_packages; asan ;;
    *) echo "usage: tools/vornex.sh demo|test|windows|asan" >&2; exit 2 ;;
esac
