#!/usr/bin/env bash
# Checks the app's desktop integration as the Debian package installs it: the desktop entry and the
# AppStream metainfo validate, both name the one application id that the window uses as its class, and the
# hicolor icons exist at 16, 32, 48 and 256 pixels plus a scalable one.
# Argument: the source folder.
set -uo pipefail
root=$1
id=io.tesmar.SongManager
desktop="$root/packaging/$id.desktop"
metainfo="$root/packaging/$id.metainfo.xml"
icons="$root/src/page/icons"
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
field() { grep -m1 "^$1=" "$desktop" | cut -d= -f2-; }

check "desktop-file-validate passes" desktop-file-validate "$desktop"
check "appstreamcli validate passes" appstreamcli validate --no-net "$metainfo"
check "the entry's icon is the application id" test "$(field Icon)" = "$id"
check "the entry's window class is the application id" test "$(field StartupWMClass)" = "$id"
check "the entry starts the installed executable" test "$(field Exec)" = "tesmar-song-manager"
check "the metainfo's id is the application id" grep -q "<id>$id</id>" "$metainfo"
check "the metainfo launches the entry" grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo"
check "the metainfo's release is the app's version" grep -q '<release version="2.2"' "$metainfo"
for size in 16 32 48 256; do
  check "the ${size} px icon is a ${size}x${size} PNG" \
    test "$(identify -format '%m %wx%h' "$icons/$id-$size.png" 2>/dev/null)" = "PNG ${size}x${size}"
done
check "the scalable icon is an SVG" grep -q '<svg' "$icons/$id.svg"

# The copyright file in the machine-readable format: its header names the format, every Files paragraph has a
# Copyright and a License, and every license a Files paragraph names has a paragraph with its text.
copyright="$root/packaging/copyright"
check "the copyright file names the machine-readable format" \
  test "$(head -1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
dep5() {
  awk -v RS= -F '\n' '
    NR == 1 { next }
    {
      files = ""; copy = 0; lic = ""; text = 0
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Files: /) files = substr($i, 8)
        else if ($i ~ /^Copyright: /) copy = 1
        else if ($i ~ /^License: /) lic = substr($i, 10)
        else if ($i ~ /^ /) text = 1
      }
      if (files != "") { if (!copy || lic == "") bad = 1; used[lic] = 1 }
      else if (lic != "" && text) have[lic] = 1
      else bad = 1
    }
    END { for (l in used) if (!(l in have)) bad = 1; exit bad }' "$copyright"
}
check "every Files paragraph has its Copyright and License, and every license its text" dep5

((failures == 0)) || { echo "packaging: $failures check(s) failed"; exit 1; }
echo "packaging: all checks passed"
