#!/usr/bin/env bash
# Runs a Windows program with windows under Wine, on the display that
# scripts/with-xvfb gives it, in a Wine prefix of its own (the other Wine
# tests run without a display), and ends that prefix's Wine before the
# display goes away.
#   run_wine_gui.sh WINE-RUN PREFIX PROGRAM [ARGS...]
set -uo pipefail
wine_run=$1 prefix=$2
shift 2
ZV_WINEPREFIX=$prefix bash "$wine_run" "$@"
status=$?
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
exit $status
