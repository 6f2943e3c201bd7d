#!/usr/bin/env bash
# Runs a Windows program under Wine with a private Xvfb as its display:
#   with-xvfb.sh PREFIX WINE_RUN PROGRAM.exe [ARGS...]
# Afterwards the prefix's Wine processes, which drew on that display, and the Xvfb are stopped.
set -uo pipefail
export GUI_PREFIX=$1 GUI_WINE_RUN=$2 GUI_XVFB=1
shift 2
# shellcheck source=tests/gui/session.sh
source "$(dirname "$0")/session.sh"
trap gui_cleanup EXIT
gui_start_display || exit 1
"$GUI_WINE_RUN" --prefix "$GUI_PREFIX" "$@"
