#!/usr/bin/env bash
# The desktop window under a virtual display: the window test's report and a
# picture of the page (kept in <artifacts>), then a second start of the same
# data directory that brings the first window forward and exits 0, and the
# demonstration mode beside the normal one.
# Usage: window_test.sh <quorvantis> <artifacts> [<shells_tests>]; exit 77
# (skipped) without xvfb-run. The test binary's window cases run here too.
set -euo pipefail
bin=$1
artifacts=$2
tests=${3:-}
if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is missing: skipped"
  exit 77
fi
if [ -z "${QV_IN_XVFB:-}" ]; then
  mkdir -p "$artifacts"
  export QV_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
json() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))" "$@"; }
# Nothing in these runs may leave loopback.
export HALVORY_VENUE_HOSTS='{"binance": "https://127.0.0.1:9", "bybit": "https://127.0.0.1:9"}'
export XDG_DATA_HOME="$work/xdg" XDG_DOWNLOAD_DIR="$work/downloads"
# No accessibility bus in the virtual display.
export NO_AT_BRIDGE=1

# The window class itself: scripts, downloads.
if [ -n "$tests" ]; then
  "$tests" --gtest_filter='DesktopWindow.*' || fail "window cases of $tests"
fi

# The window test.
rm -f "$artifacts/window.png"
QUORVANTIS_WINDOW_SNAPSHOT="$artifacts/window.png" timeout 120 \
  "$bin" --window-test --demo --data-dir "$work/test" --report "$work/w.json" || fail "window test exit $?"
cp "$work/w.json" "$artifacts/window-report.json"
[ "$(json "$work/w.json" 'd["ok"]')" = True ] || fail "window report: $(cat "$work/w.json")"
[ "$(json "$work/w.json" 'd["renderer"]')" = webkitgtk ] || fail "renderer"
[ "$(json "$work/w.json" 'd["title"]')" = "Quorvantis · рабочее место" ] || fail "title"
[ "$(json "$work/w.json" 'd["heading"]')" = "Обзор рынка" ] || fail "heading"
[ "$(json "$work/w.json" 'd["buttons"] > 5')" = True ] || fail "buttons"
[ -s "$artifacts/window.png" ] || fail "no picture of the window"
[ -d "$work/test/webview" ] || fail "no webview storage folder"

wait_until() {  # seconds, command...: polls the command every 0.1 s
  local i
  for ((i = 0; i < $1 * 10; i++)); do "${@:2}" && return 0; sleep 0.1; done
  return 1
}
wait_for() { wait_until "$2" test -e "$1"; }  # file, seconds
count_windows() { xwininfo -root -children 2>/dev/null | grep -c '"Quorvantis · рабочее место"' || true; }
# The lock's socket comes up before the window is mapped: wait for the count.
windows_are() { [ "$(count_windows)" = "$1" ]; }

# A first start, then a second with the same data directory.
"$bin" --data-dir "$work/data" >"$work/first.txt" 2>&1 &
first=$!
pids+=("$first")
wait_for "$work/data/window.sock" 60 || fail "the first window did not come up: $(cat "$work/first.txt")"
timeout 30 "$bin" --data-dir "$work/data" || fail "second start exit $?"
kill -0 "$first" || fail "the first window went away"
if command -v xwininfo >/dev/null; then
  wait_until 30 windows_are 1 || fail "windows: $(xwininfo -root -children | grep Quorvantis)"
fi

# The demonstration mode has its own lock and window beside it.
"$bin" --demo --data-dir "$work/data" >"$work/demo.txt" 2>&1 &
demo=$!
pids+=("$demo")
wait_for "$work/data/demo-window.sock" 60 || fail "the demonstration window did not come up: $(cat "$work/demo.txt")"
if command -v xwininfo >/dev/null; then
  wait_until 60 windows_are 2 || fail "windows with both modes: $(count_windows)"
fi

# Closing: each window ends its runtime and releases its lock.
kill -TERM "$first" "$demo"
wait "$first" || fail "first window exit $?"
wait "$demo" || fail "demonstration window exit $?"
pids=()
[ ! -e "$work/data/window.sock" ] || fail "the activation socket was left behind"
[ ! -e "$work/data/startup-error.log" ] || fail "startup-error.log: $(cat "$work/data/startup-error.log")"
echo "desktop window: ok"
