#!/usr/bin/env bash
# Runs a command on a display and in a Wine prefix of its own, both gone afterwards: Xvfb on a display number it
# picks itself (-displayfd), and a fresh prefix in a temporary folder, made before the command starts. A prefix
# of its own, because Wine draws a prefix's windows through the desktop process its first program started,
# and the test command's shared prefix starts without a display. Exports DISPLAY and WINEPREFIX, and
# TESMAR_WORK (a temporary folder the command may use).
# Usage: with_display.sh WINE COMMAND [ARGS...]
set -uo pipefail
wine=$1
shift
work=$(mktemp -d)
xvfb=""
cleanup() {
  WINEPREFIX=$work/wine "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

: >"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1200x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if ! [ -s "$work/display" ]; then
  echo "with_display: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export WINEPREFIX=$work/wine WINEDEBUG=-all TESMAR_WORK=$work/run
# No prompt to install Wine's .NET or HTML engine into the new prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY
mkdir -p "$TESMAR_WORK"
"$wine" wineboot -i >/dev/null 2>&1
"$@"
