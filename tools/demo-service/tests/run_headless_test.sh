#!/usr/bin/env bash
# The README's run command end to end, headless and without rebuilding, asked for a port that another program
# holds: the run's demo music service takes a free port instead, the app boots under Xvfb with a fresh home,
# its boot search is answered by the demo's catalogue, the grid's covers come from the demo's file store, the
# first result is clicked and plays, and a screenshot is left in artifacts/demo/. A second run over the same
# home (the web view's cache warm) ends with the painted grid too; how long it takes from the grid to its end
# is printed.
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

# Another program on a port: the port the run is asked for.
node -e 'const s = require("net").createServer(() => {}); s.listen(0, "127.0.0.1", () => console.log(s.address().port));' \
  >"$tmp/holder.port" &
holder=$!
trap 'kill $holder 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do [ -s "$tmp/holder.port" ] && break; sleep 0.1; done
taken=$(cat "$tmp/holder.port")

bash "$root/scripts/run" --no-build --headless --play --port "$taken" --screenshot "$shot" >"$tmp/run.out" 2>"$tmp/run.err"
status=$?
echo "--- scripts/run (exit $status)"; cat "$tmp/run.err"; cat "$tmp/run.out"; echo "---"
app_log="$HOME/.local/share/TesmarSongManager/tesmar-debug.log"

check "scripts/run exits with status 0" test "$status" -eq 0
check "it says that port $taken is taken and takes a free one" grep -q "port $taken is taken" "$tmp/run.err"
check "it says what it waits for" grep -q 'waiting for the window to show the results grid' "$tmp/run.err"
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

# A warm run: the same home, so the covers may come from the web view's cache. Each line of its standard error
# is stamped with the time it was written, to tell how long the run went on after the grid was painted.
warm_shot="$tmp/warm.png"
started=$(date +%s.%N)
{ bash "$root/scripts/run" --no-build --headless --screenshot "$warm_shot" 2>&1 1>"$tmp/warm.out"; echo "exit $?"; } |
  while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done >"$tmp/warm.err"
ended=$(date +%s.%N)
echo "--- warm run"; cat "$tmp/warm.err"; echo "---"
check "the warm run exits with status 0" grep -q ' exit 0$' "$tmp/warm.err"
warm_colours=$(identify -format '%k' "$warm_shot" 2>/dev/null || echo 0)
check "the warm run's screenshot shows the painted grid ($warm_colours colours)" test "${warm_colours:-0}" -ge 10000
painted_at=$(grep -m1 'the window shows the grid' "$tmp/warm.err" | cut -d' ' -f1)
check "the warm run saw the grid painted" test -n "$painted_at"
if [ -n "$painted_at" ]; then
  awk -v s="$started" -v p="$painted_at" -v e="$ended" \
    'BEGIN { printf "warm run: %.1f s in all, %.1f s of it after the grid was painted\n", e - s, e - p }'
fi

if ((failures)); then
  echo "demo run: $failures check(s) failed; app log:"
  cat "$app_log" 2>/dev/null
  exit 1
fi
echo "demo run: all checks passed; screenshot $shot"
