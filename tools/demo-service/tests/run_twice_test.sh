#!/usr/bin/env bash
# Two runs of the README's run command at once on one display, each with its window: each starts a demo music
# service of its own on a port of its own. Closing the first window ends the first run and its service only;
# the second window goes on playing from its own service.
# Arguments: the source folder and the build folder.
set -uo pipefail
root=$1
build_dir=$2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tesmar-run-twice.XXXXXX")
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config" TESMAR_BUILD_DIR="$build_dir"
mkdir -p "$HOME"
unset LOCALAPPDATA USERPROFILE XDG_DATA_HOME WAYLAND_DISPLAY TESMAR_DEMO_PORT
app_log="$HOME/.local/share/TesmarSongManager/tesmar-debug.log"

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
wait_for() {  # wait_for SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do ((SECONDS < end)) || return 1; sleep 0.3; done
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
fail_now() {
  echo "FAILED: $*"
  for f in "$tmp"/run-*.err "$app_log"; do echo "--- $f"; cat "$f" 2>/dev/null; done
  exit 1
}

# One display for both runs, with a window manager, as on a desktop.
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
wait_for 15 test -s "$tmp/display" || fail_now "Xvfb did not start"
export DISPLAY=":$(head -1 "$tmp/display")"
openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 15 wm_ready || fail_now "openbox did not start"

windows() { xdotool search --onlyvisible --class io.tesmar.SongManager 2>/dev/null; }
answered() { local n; n=$(grep -c 'search: OK' "$app_log" 2>/dev/null); [ "${n:-0}" -ge "$1" ]; }
count_windows() { [ "$(windows | wc -l)" -ge "$1" ]; }
service_port() { grep -o 'demo music service on http://127.0.0.1:[0-9]*' "$tmp/run-$1.err" | grep -o '[0-9]*$'; }

# Both runs ask for the same port: the second finds it taken by the first's service and takes another.
bash "$root/scripts/run" --no-build >"$tmp/run-a.out" 2>"$tmp/run-a.err" &
run_a=$!
pids+=($run_a)
wait_for 180 count_windows 1 || fail_now "the first window did not open"
wait_for 180 answered 1 || fail_now "the first window's search was not answered"
window_a=$(windows | head -1)
bash "$root/scripts/run" --no-build >"$tmp/run-b.out" 2>"$tmp/run-b.err" &
run_b=$!
pids+=($run_b)
wait_for 180 count_windows 2 || fail_now "the second window did not open"
wait_for 180 answered 2 || fail_now "the second window's search was not answered"
window_b=$(windows | grep -vx "$window_a" | head -1)
port_a=$(service_port a)
port_b=$(service_port b)
echo "first run: service on port $port_a, window $window_a; second run: port $port_b, window $window_b"
check "each run has a demo music service of its own" test -n "$port_a" -a -n "$port_b" -a "$port_a" != "$port_b"

# Close the first window with its own close button (the right-most 46 x 32 of its title strip).
xdotool windowactivate --sync "$window_a" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$window_a")"
xdotool mousemove --window "$window_a" $((WIDTH - 23)) 16 click 1
first_ended() { ! kill -0 "$run_a" 2>/dev/null; }
check "closing the first window ends the first run" wait_for 60 first_ended
wait "$run_a"
check "... with status 0" test "$?" -eq 0
check "... and the first run's service with it" wait_for 15 eval "! listening $port_a"
check "the second run goes on" kill -0 "$run_b"
check "... and so does its service" listening "$port_b"

# The second window plays: a click on its first result resolves the track through its own service, and the
# player's position then moves (the label at the bar's start changes, and changes again).
log_mark=$(($(stat -c %s "$app_log") + 1))
xdotool windowactivate --sync "$window_b" 2>/dev/null
eval "$(xdotool getwindowgeometry --shell "$window_b")"
xdotool mousemove --window "$window_b" 340 350 click 1
label() { import -window root -crop "52x24+$((X + 810))+$((Y + 826))" "$1" 2>/dev/null; }
label_moved() {
  label "$tmp/now.png"
  local diff
  diff=$(compare -metric AE "$tmp/then.png" "$tmp/now.png" null: 2>&1 || true)
  [[ "$diff" =~ ^[0-9]+$ ]] && ((diff > 4))
}
label "$tmp/then.png"
ticks=0
while ((ticks < 2)) && wait_for 60 label_moved; do
  mv "$tmp/now.png" "$tmp/then.png"
  ticks=$((ticks + 1))
done
check "the second window plays a track after the first has closed" test "$ticks" -eq 2
check "... with no failed resolve" eval "! tail -c +$log_mark '$app_log' | grep -q 'resolve: FAILED'"
mkdir -p "$root/artifacts/demo"
import -window root "$root/artifacts/demo/run-twice-second-playing.png" 2>/dev/null

if ((failures)); then
  echo "run twice: $failures check(s) failed"
  for f in "$tmp"/run-*.err; do echo "--- $f"; cat "$f"; done
  exit 1
fi
echo "run twice: all checks passed"
