#!/usr/bin/env bash
# The desktop program without a display: the smoke test and its report, the
# public check failing cleanly on a closed loopback port, and a failed start
# that leaves startup-error.log and releases the lock.
# Usage: shell_test.sh <quorvantis>
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
json() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))" "$@"; }
unset DISPLAY WAYLAND_DISPLAY

# Smoke test: eight checks, in order, nothing beyond loopback.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
closed="https://127.0.0.1:$port"
export HALVORY_VENUE_HOSTS="{\"binance\": \"$closed\", \"bybit\": \"$closed\", \"binance-futures\": \"$closed\"}"
"$bin" --smoke-test --data-dir "$work/data" --report "$work/r.json" || fail "smoke test exit $?"
[ "$(json "$work/r.json" 'd["ok"]')" = True ] || fail "smoke report not ok"
[ "$(json "$work/r.json" '",".join(d["checks"])')" = \
  "tls-certificate-validation,loopback,bundled-html-react-js,nine-exchange-registry,futures-api-assets,api-state,persist-settings,csv-export" ] \
  || fail "smoke checks: $(cat "$work/r.json")"
[ ! -e "$work/data/window.lock" ] || fail "the smoke test took the window lock"

# The public check against a closed port: a clean failure, at once.
start=$SECONDS
set +e
timeout 60 "$bin" --smoke-test --public-market-check --data-dir "$work/data" --report "$work/p.json"
rc=$?
set -e
[ "$rc" = 1 ] || fail "public check exit $rc"
[ "$(json "$work/p.json" 'd["ok"]')" = False ] || fail "public report ok"
json "$work/p.json" 'd["traceback"]' | grep -q public-https-spot-and-futures || fail "traceback: $(cat "$work/p.json")"
[ $((SECONDS - start)) -lt 30 ] || fail "the public check took $((SECONDS - start)) s"

# Without a display the window cannot open: the log names why, the lock goes.
for attempt in 1 2; do
  set +e
  timeout 60 "$bin" --data-dir "$work/gui" 2>"$work/err.txt"
  rc=$?
  set -e
  [ "$rc" = 1 ] || fail "failed start $attempt exit $rc"
  grep -q "Не удалось открыть Quorvantis" "$work/err.txt" || fail "message: $(cat "$work/err.txt")"
  grep -q "$work/gui/startup-error.log" "$work/err.txt" || fail "the message does not name the log"
  [ -s "$work/gui/startup-error.log" ] || fail "no startup-error.log"
  ! grep -q "уже запущен" "$work/err.txt" || fail "the lock was not released"
done
echo "desktop shell: ok"
