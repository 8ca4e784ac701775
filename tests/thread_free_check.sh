#!/usr/bin/env bash
# Every test unit in tests/thread-free-tests.txt runs its tests without
# starting a thread (strace sees no clone with CLONE_THREAD). The
# ThreadSanitizer tree leaves these units out, so a unit that gains a thread
# must leave the list. Usage: thread_free_check.sh <source root> <bin dir>;
# exit 77 (skipped) where strace is missing or may not trace.
set -euo pipefail
root=$1
bin=$2
if ! command -v strace >/dev/null || ! strace -f -qq -o /dev/null true 2>/dev/null; then
  echo "strace is missing or may not trace here: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
while read -r unit; do
  case "$unit" in ''|'#'*) continue ;; esac
  sub=${unit%%/*}
  suites=$(sed -nE 's/^[[:space:]]*(TEST|TEST_F|TEST_P|TYPED_TEST)\([[:space:]]*([A-Za-z0-9_]+).*/\2/p' "$root/src/$unit" | sort -u)
  if [ -z "$suites" ]; then echo "FAIL: $unit: no tests found"; failed=1; continue; fi
  filter=$(printf '%s.*:' $suites)
  if ! (cd "$root" && strace -f -qq -e trace=clone,clone3 -o "$work/trace" \
        "$bin/${sub}_tests" --gtest_filter="${filter%:}" >"$work/out" 2>&1); then
    echo "FAIL: $unit: its tests failed"; tail -20 "$work/out"; failed=1; continue
  fi
  if ! grep -q '^\[==========\] [1-9][0-9]* tests\? from' "$work/out"; then
    echo "FAIL: $unit: no test ran"; failed=1; continue
  fi
  threads=$(grep -c CLONE_THREAD "$work/trace" || true)
  if [ "$threads" != 0 ]; then
    echo "FAIL: $unit starts $threads thread(s): take it off tests/thread-free-tests.txt"; failed=1
  else
    echo "ok: $unit"
  fi
done <"$root/tests/thread-free-tests.txt"
exit $failed
