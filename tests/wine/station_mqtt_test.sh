#!/usr/bin/env bash
# zorvane-cli.exe station --mqtt under Wine, publishing to Debian's mosquitto on Linux: a board
# on COM10 passed, its record on the broker equal to the report's line, the status retained
# online and then offline. mqtts:// has its own test (station_mqtts_test.sh).
#
#   station_mqtt_test.sh CLI.exe NATIVE_BIN WORK_DIR WINE_RUN [ARGS...]
#
# Exits 77 (CTest: skipped) without the native programs or mosquitto.
set -euo pipefail

source "$(dirname "$0")/station_lib.sh"
station_setup 10 "station mqtt" "$@"
source "$(dirname "$0")/mqtt_lib.sh"
require_programs mosquitto mosquitto_sub mosquitto_passwd

broker_port=$(free_port)
password=wine-station-pw-41d2
mosquitto_passwd -c -b "$tmp/passwords" st10 "$password"
printf 'user st10\ntopic readwrite plant/st10/#\n' >"$tmp/acl"
cat >"$tmp/mosquitto.conf" <<CONF
per_listener_settings false
allow_anonymous false
password_file $tmp/passwords
acl_file $tmp/acl
log_dest stderr
log_type error
log_type warning
log_type notice
log_type information
log_type subscribe
listener $broker_port 127.0.0.1
CONF
start_mosquitto "$tmp/mosquitto.conf" "$broker_port"

sub() {
  mosquitto_sub -V mqttv5 -h 127.0.0.1 -p "$broker_port" -u st10 -P "$password" "$@"
}
# The records as they come, from before the station starts.
sub -i wine-test-reader -t plant/st10/records -q 1 -W 120 >"$tmp/records.txt" 2>/dev/null &
pids+=($!)
# Subscribed (the broker logs "ID QOS TOPIC") before anything is published.
for _ in $(seq 300); do
  grep -q ': wine-test-reader 1 plant/st10/records$' "$tmp/mosquitto.err" && break
  sleep 0.1
done
grep -q ': wine-test-reader 1 plant/st10/records$' "$tmp/mosquitto.err" ||
  fail "the reader did not subscribe: $(cat "$tmp/mosquitto.err")"

head -c 3000 /dev/urandom >"$tmp/content.bin"
"$native/zorvane-cli" pack --firmware "$tmp/content.bin" -o "$tmp/image.bin"
rm -f "$link"
report=$(win_path "$tmp/records.jsonl")

ZORVANE_MQTT_PASSWORD=$password "${wine_run[@]}" "$cli" station "$(win_path "$tmp/image.bin")" \
  --port COM10 --settle 200 --count 1 --report "$report" \
  --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-topic plant/st10 --mqtt-user st10 \
  >"$tmp/station.out" 2>"$tmp/station.err" &
station=$!
pids+=("$station")
wait_for "$tmp/station.err" "MQTT: connected"
status=$(sub -t plant/st10/status --retained-only -C 1 -W 10)
[[ $status == *'"online":true'* ]] || fail "the status while it runs: $status"

plug first
finish_with first
expect_broker_record
status=$(sub -t plant/st10/status --retained-only -C 1 -W 10)
[[ $status == *'"online":false'* ]] || fail "the status after the stop: $status"
grep -q "$password" "$tmp/station.out" "$tmp/station.err" "$tmp/records.jsonl" &&
  fail "the password was printed or recorded"
echo "ok"
