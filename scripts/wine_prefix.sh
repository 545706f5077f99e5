#!/usr/bin/env bash
# The Wine prefix the Windows tests run in, inside the build tree; the user's
# own prefix is never touched.
#
#   wine_prefix.sh start PREFIX   creates PREFIX if need be and starts its
#                                 wineserver and services, kept running until
#                                 `stop`, so that each test program starts in a moment
#   wine_prefix.sh stop PREFIX    ends that wineserver and everything it runs
set -euo pipefail

action=${1:?usage: wine_prefix.sh start|stop PREFIX}
export WINEPREFIX=${2:?usage: wine_prefix.sh start|stop PREFIX}
export WINEDEBUG=-all
wine_dir=/usr/lib/wine
[ -x "$wine_dir/wine64" ] || { echo "wine_prefix: $wine_dir/wine64 is missing (package wine64)" >&2; exit 1; }

case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    # Neither the server nor the services Wine starts with the first program
    # may hold the test's output open, or the test would wait for them until
    # its time-out: both are started here, with no output at all. The first
    # start creates the prefix, which takes a while; later ones a moment.
    "$wine_dir/wineserver" -p </dev/null >/dev/null 2>&1 || true  # one already running is kept
    "$wine_dir/wine64" wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$wine_dir/wineserver" -k </dev/null >/dev/null 2>&1 || true  # none running is fine
    ;;
  *)
    echo "wine_prefix: unknown action $action" >&2
    exit 2
    ;;
esac
