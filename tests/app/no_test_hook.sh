#!/usr/bin/env bash
# Fails when the program named has the window's test hook built in: the hook's variable, its reply lines or
# its navigation command among the program's strings.
set -euo pipefail
program=${1:?usage: no_test_hook.sh PROGRAM}
[ -f "$program" ] || { echo "no_test_hook: $program does not exist" >&2; exit 2; }
found=0
for text in TESMAR_TEST_EVAL_FD 'test-eval %s'; do
  if LC_ALL=C grep -a -q -F -- "$text" "$program"; then
    echo "no_test_hook: $program holds \"$text\"" >&2
    found=1
  fi
done
# The check itself must be able to see such a string: the program's own name for its variable is there.
if ! LC_ALL=C grep -a -q -F -- "DBUS_SESSION_BUS_ADDRESS" "$program"; then
  echo "no_test_hook: cannot read the strings of $program" >&2
  exit 2
fi
[ "$found" = 0 ] && echo "no_test_hook: $program has no test hook"
exit "$found"
