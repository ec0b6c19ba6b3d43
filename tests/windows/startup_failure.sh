#!/usr/bin/env bash
# The app under Wine, which has no WebView2 runtime: it shows the one message box (caption, text, one OK
# button), which tests/windows/msgbox_reader.exe reads and dismisses; no window of its own opens; the log says the
# window could not be made, naming the relay, which answers while the box is up (so it started first); and the
# exit status is 1. Run through with_display.sh. Usage: startup_failure.sh WINE APP_EXE READER_EXE
set -uo pipefail
wine=$1
app=$2
reader=$3
fail() { echo "startup_failure: $*" >&2; exit 1; }

# Only the fakes' loopback is ever asked; no proxy in between.
for v in http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY; do unset "$v"; done
expected=$'Failed to create the app window.\n\nThe Microsoft WebView2 Runtime is required.\nIt is preinstalled on Windows 10/11, but if it is missing, install it from:\nhttps://developer.microsoft.com/en-us/microsoft-edge/webview2/'

(cd "$TESMAR_WORK" && exec "$wine" "$app") >"$TESMAR_WORK/app.out" 2>&1 &
app_pid=$!
text=$("$wine" "$reader" TesmarSongManager --timeout 120 2>"$TESMAR_WORK/reader.err")
reader_rc=$?
cat "$TESMAR_WORK/reader.err" >&2
if [ $reader_rc -ne 0 ]; then
  kill "$app_pid" 2>/dev/null
  fail "no message box (reader status $reader_rc); the app said: $(cat "$TESMAR_WORK/app.out")"
fi
[ "$text" = "$expected" ] || fail "the box's text is not the expected one:"$'\n'"$text"
grep -q 'msgbox_reader: buttons: OK$' "$TESMAR_WORK/reader.err" || fail "the box's buttons are not just OK"

# While the box is up: no window of the app's, and its log names the relay, which answers.
windows=$("$wine" "$reader" --list | tr -d '\r')
! grep -q '^TesmarSongManagerWindow' <<<"$windows" || fail "a window opened: $windows"
log=$(find "$WINEPREFIX/drive_c/users" -name tesmar-debug.log -path '*TesmarSongManager*' | head -n1)
[ -n "$log" ] || fail "no log in the prefix's app data folder"
line=$(grep -m1 '^\[[0-9:]*\] window: cannot be created: ' "$log") || fail "the log has no start failure line: $(cat "$log")"
relay=$(sed -n 's/.*; relay \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' <<<"$line")
[ -n "$relay" ] || fail "the start failure line names no relay: $line"
code=$(curl -s --noproxy '*' -o /dev/null -w '%{http_code}' --max-time 10 "$relay/local?id=none")
[ "$code" != 000 ] || fail "the relay at $relay does not answer while the box is up"

"$wine" "$reader" TesmarSongManager --timeout 10 --press OK >/dev/null || fail "the box's OK could not be pressed"
wait "$app_pid"
status=$?
[ $status -eq 1 ] || fail "the app ended with status $status, not 1"
echo "startup_failure: message box read and dismissed; relay $relay answered while it showed; exit status 1"
