#!/usr/bin/env bash
# zorvane-cli.exe line under Wine, following Debian's mosquitto on Linux: retained messages that
# no station sends (a status with "online":"yes", a bay with "state":5, a state nested 100,000
# deep) and a record as deep sent while it runs are each ignored for their station, said once and
# shown on its section; the view goes on serving the good station, read from Linux.
#
#   line_view_test.sh CLI.exe NATIVE_BIN WORK_DIR WINE_RUN [ARGS...]
#
# Exits 77 (CTest: skipped) without mosquitto.
set -euo pipefail

cli=$1 work=$3
shift 3
wine_run=("$@")

source "$(dirname "$0")/mqtt_lib.sh"
require_programs mosquitto mosquitto_pub
test_folder "line view"

fail() {
  echo "FAIL (line view): $*" >&2
  echo "the view's stderr:" >&2
  cat "$tmp/view.err" >&2 || true
  exit 1
}

# wait_for FILE TEXT: until FILE has a line that begins with TEXT (up to 60 s).
wait_for() {
  for _ in $(seq 600); do
    tr -d '\r' <"$1" | grep -qF -- "$2" && return 0
    sleep 0.1
  done
  fail "no \"$2\" in $(basename "$1")"
}

broker_port=$(free_port)
web_port=$(free_port)
start_open_mosquitto "$tmp" "$broker_port"

pub() {
  mosquitto_pub -h 127.0.0.1 -p "$broker_port" -q 1 "$@"
}
pub -r -t plant/st1/status -m '{"online":true,"host":"pc1","since":"2025-06-02T08:00:00.000Z","version":"1"}'
pub -r -t plant/bad1/status -m '{"online":"yes"}'
pub -r -t plant/bad2/state -m '{"bays":[{"port":"COM3","state":5}]}'
/usr/bin/python3 -c 'print("[" * 100000 + "]" * 100000, end="")' >"$tmp/deep.json"
pub -r -t plant/bad3/state -f "$tmp/deep.json"

"${wine_run[@]}" "$cli" line --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-topic plant/+ \
  --web "127.0.0.1:$web_port" >"$tmp/view.out" 2>"$tmp/view.err" &
view=$!
pids+=("$view")
wait_for "$tmp/view.err" "Line view: plant/bad3/state ignored: nested deeper than 32 levels"
wait_for "$tmp/view.err" 'Line view: plant/bad1/status ignored: "online" is not true or false'
wait_for "$tmp/view.err" 'Line view: plant/bad2/state ignored: bay 1: "state" is not text'
/usr/bin/python3 -c 'print("{\"time\":\"t\",\"status\":\"s\",\"x\":" + "{" * 100000 + "}" * 100001, end="")' \
  >"$tmp/deep-record.json"
pub -t plant/st1/records -f "$tmp/deep-record.json"
wait_for "$tmp/view.err" "Line view: plant/st1/records ignored: nested deeper than 32 levels"
pub -t plant/st1/records -m '{"time":"2025-06-02T08:14:03.512Z","status":"Done","exit":0,"id":"r1"}'

# From Linux: the good station and its record, each odd one with why it was ignored.
state=
for _ in $(seq 100); do
  state=$(
    /usr/bin/python3 - "$web_port" <<'PY'
import json, sys, urllib.request
base = f"http://127.0.0.1:{sys.argv[1]}"
line = json.load(urllib.request.urlopen(base + "/api/state", timeout=10))
records = json.load(urllib.request.urlopen(base + "/api/records", timeout=10))
print(" ".join(f"{s['station']}={s['online']}:{(s['problem'] or '-').split(':')[0]}"
               for s in line["stations"]) + f" records={len(records)}")
PY
  ) || true
  [[ $state == *"records=1" ]] && break
  sleep 0.1
done
expected="plant/bad1=False:status ignored plant/bad2=False:state ignored plant/bad3=False:state ignored plant/st1=True:- records=1"
[[ $state == "$expected" ]] || fail "the line as served: $state"
kill -0 "$view" 2>/dev/null || fail "the view ended"
echo "ok"
