#!/usr/bin/env bash
# Runs the LV2 UI tests under an Xvfb of their own, with a private home folder.
# usage: run.sh TEST_EXE
set -euo pipefail
command -v Xvfb >/dev/null 2>&1 || { echo "FAIL: Xvfb is missing: install the Debian package xvfb"; exit 1; }
source "$(dirname "$0")/../gui/xvfb_session.sh"
"$1"
