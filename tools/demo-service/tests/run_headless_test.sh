#!/usr/bin/env bash
# The README's run command end to end, headless and without rebuilding: the demo music service starts (on a
# free port, so it never meets a developer's own), the app boots under Xvfb with a fresh home, its boot
# search is answered by the demo's catalogue, the grid's covers come from the demo's file store, the first
# result is clicked and plays, and a screenshot is left in artifacts/demo/.
# Arguments: the source folder and the build folder.
set -uo pipefail
root=$1
build_dir=$2
shot="$root/artifacts/demo/run-headless.png"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tesmar-demo-run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$HOME"
unset LOCALAPPDATA USERPROFILE XDG_DATA_HOME DISPLAY WAYLAND_DISPLAY TESMAR_DEMO_PORT
export TESMAR_BUILD_DIR="$build_dir"
rm -f "$shot"

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

bash "$root/scripts/run" --no-build --headless --play --port 0 --screenshot "$shot" >"$tmp/run.out" 2>"$tmp/run.err"
status=$?
echo "--- scripts/run (exit $status)"; cat "$tmp/run.err"; cat "$tmp/run.out"; echo "---"
app_log="$HOME/.local/share/TesmarSongManager/tesmar-debug.log"

check "scripts/run exits with status 0" test "$status" -eq 0
check "it prints the screenshot's path last" test "$(tail -1 "$tmp/run.out")" = "$shot"
check "the screenshot is a 1600x1000 PNG" test "$(identify -format '%m %wx%h' "$shot" 2>/dev/null)" = "PNG 1600x1000"
# A blank or half-painted window has few colours; the grid of covers has thousands.
colours=$(identify -format '%k' "$shot" 2>/dev/null || echo 0)
check "the screenshot shows the painted grid ($colours colours)" test "${colours:-0}" -ge 10000
check "the boot search asks for \"top songs\"" grep -q 'search: begin reqID=r1 query="top songs"' "$app_log"
check "the demo's catalogue answers it with 50 tracks" grep -q 'search: OK reqID=r1 tracks=50 ' "$app_log"
check "the grid's covers come from the demo's file store" grep -q 'covers fetched' "$tmp/run.err"
check "the first result's audio is fetched from the file store" grep -qE 'audio fetched: GET /files/audio/[0-9a-f]{24}\.mp3' "$tmp/run.err"
check "the track plays (the player's position moves)" grep -q 'the track plays' "$tmp/run.err"

if ((failures)); then
  echo "demo run: $failures check(s) failed; app log:"
  cat "$app_log" 2>/dev/null
  exit 1
fi
echo "demo run: all checks passed; screenshot $shot"
