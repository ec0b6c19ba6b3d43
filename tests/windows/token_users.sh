#!/usr/bin/env bash
# The settings file's token under Wine: written only in its protected form, read back by the same user, and
# read as no token by another user (another Wine prefix whose user name differs, which is what Wine's data
# protection keys on) after the file has been moved there. Usage: token_users.sh WINE SETTINGS_PROBE_EXE
set -euo pipefail
wine=$1
probe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all
secret="tok-moved-$$"

run() {  # user prefix args...
  local user=$1 prefix=$2
  shift 2
  # The user's profile folder (and so the settings file) is the prefix's; nothing else reaches the process.
  env -u USERPROFILE -u HOME -u LOCALAPPDATA USER="$user" WINEPREFIX="$prefix" "$wine" "$probe" "$@" 2>/dev/null |
    tr -d '\r'
}

fail() { echo "token_users: $*" >&2; exit 1; }

saved=$(run tesmar-alice "$work/alice" save "$secret")
[[ "$saved" == *'\tesmar-alice\.tesmarsongmanager_config.json' ]] || fail "saved to $saved, not in the user's profile"
file="$work/alice/drive_c/users/tesmar-alice/.tesmarsongmanager_config.json"
[ -f "$file" ] || fail "no settings file at $file"
grep -q '"vasl_token": "protected:v1:' "$file" || fail "the token is not stored protected: $(cat "$file")"
! grep -q "$secret" "$file" || fail "the settings file holds the token in the clear"

[ "$(run tesmar-alice "$work/alice" read)" = "token: $secret" ] || fail "the same user cannot read the token back"

# Bob's prefix, made by his first run, gets Alice's file.
[ "$(run tesmar-bob "$work/bob" read)" = "no token" ] || fail "a fresh prefix already has a token"
cp "$file" "$work/bob/drive_c/users/tesmar-bob/.tesmarsongmanager_config.json"
got=$(run tesmar-bob "$work/bob" read)
[ "$got" = "no token" ] || fail "another user read the moved token: $got"
echo "token_users: stored protected; read back by its user; another user's prefix reads no token"
