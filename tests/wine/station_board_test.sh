#!/usr/bin/env bash
# zorvane-cli.exe station --web under Wine, its board read from Linux: /api/state and
# /api/records after a board on COM8 passed, a foreign Host refused, and a second station on the
# same port refused with a usage error.
#
#   station_board_test.sh CLI.exe NATIVE_BIN WORK_DIR WINE_RUN [ARGS...]
#
# NATIVE_BIN holds the native zorvane-sim and zorvane-cli. Exits 77 (CTest: skipped) when they
# have not been built.
set -euo pipefail

source "$(dirname "$0")/station_lib.sh"
station_setup 8 "station board" "$@"

# get PATH [HOST]: "STATUS BODY" of a request to the board, from Linux.
get() {
  /usr/bin/python3 - "$port" "$1" "${2:-127.0.0.1:$port}" <<'EOF'
import http.client, sys
connection = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
connection.putrequest("GET", sys.argv[2], skip_host=True)
connection.putheader("Host", sys.argv[3])
connection.endheaders()
response = connection.getresponse()
print(response.status, response.read().decode())
EOF
}

# json FIELD... <<<"STATUS BODY": a field of the body's JSON, as Python writes it.
json() {
  /usr/bin/python3 -c '
import json, sys
value = json.loads(sys.stdin.read().split(" ", 1)[1])
for key in sys.argv[1:]:
    value = value[int(key) if key.isdigit() else key]
print(value)' "$@"
}

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
head -c 3000 /dev/urandom >"$tmp/content.bin"
"$native/zorvane-cli" pack --firmware "$tmp/content.bin" -o "$tmp/image.bin"
digest=$(sha256sum "$tmp/image.bin" | cut -d' ' -f1)
rm -f "$link"

"${wine_run[@]}" "$cli" station "$(win_path "$tmp/image.bin")" --port COM8 --settle 200 \
  --count 2 --web "127.0.0.1:$port" >"$tmp/station.out" 2>"$tmp/station.err" &
station=$!
pids+=("$station")
wait_for "$tmp/station.err" "Board: http://127.0.0.1:$port/"

answer=$(get /api/state)
[[ $answer == "200 "* ]] || fail "/api/state: $answer"
[[ $(json bays 0 port <<<"$answer") == COM8 ]] || fail "the bay: $answer"
[[ $(json bays 0 state <<<"$answer") == waiting ]] || fail "before a board: $answer"
[[ $(json image sha256 <<<"$answer") == "$digest" ]] || fail "the image: $answer"

plug first
wait_for "$tmp/station.out" "COM8: passed in"
answer=$(get /api/state)
[[ $(json passed <<<"$answer") == 1 && $(json bays 0 passed <<<"$answer") == 1 ]] ||
  fail "after a board passed: $answer"
answer=$(get "/api/records?last=5")
[[ $answer == "200 "* ]] || fail "/api/records: $answer"
[[ $(json 0 port <<<"$answer") == COM8 ]] || fail "the record's port: $answer"
[[ $(json 0 status <<<"$answer") == "Updating firmware...Done" ]] || fail "the record: $answer"
[[ $(json 0 sha256 <<<"$answer") == "$digest" ]] || fail "the record's digest: $answer"
answer=$(get /)
[[ $answer == "200 <!DOCTYPE html>"* ]] || fail "the page: ${answer:0:200}"
answer=$(get /api/state "evil.example:$port")
[[ $answer == "403 "* ]] || fail "a foreign Host got: $answer"

# A second station on the same port does not start (and touches no bay).
set +e
"${wine_run[@]}" "$cli" station "$(win_path "$tmp/image.bin")" --port COM9 \
  --web "127.0.0.1:$port" >"$tmp/second.out" 2>"$tmp/second.err"
rc=$?
set -e
((rc == 1)) || fail "a second station on the board's port ended with exit $rc"
grep -q "^Cannot serve the board on 127.0.0.1:$port: " "$tmp/second.err" ||
  fail "the second station said: $(cat "$tmp/second.err")"

pull
wait_for "$tmp/station.out" "COM8: removed"
plug second
finish_with second
echo "ok"
