#!/usr/bin/env bash
# zorvane-cli.exe station --release under Wine, following the signed releases that the native
# zorvane-cli publishes to Debian's mosquitto on Linux: the settings it prints are read back the
# same; the board on COM13 is written with release 1, release 2 is published, and the next board
# is written with release 2; the records say which release each got, and the release taken is
# kept beside the report. Then the same settings as a service: it starts with the kept release
# 2 and writes release 3 once it is published.
#
#   station_release_test.sh CLI.exe NATIVE_BIN WORK_DIR WINE_RUN [ARGS...]
#
# Exits 77 (CTest: skipped) without the native programs, mosquitto or jq.
set -euo pipefail

source "$(dirname "$0")/station_lib.sh"
station_setup 13 "station release" "$@"
source "$(dirname "$0")/mqtt_lib.sh"
require_programs mosquitto jq
source "$(dirname "$0")/service_lib.sh"
service_setup "zorvane-release-$$"

broker_port=$(free_port)
start_open_mosquitto "$tmp" "$broker_port"
topic=plant/line3/release

# release N: image N packed and released as fw-N, sequence N, signed with the line's key.
"$native/zorvane-cli" release key -o "$tmp/line.pem" --public "$tmp/line.pub" >"$tmp/key.out" 2>&1 ||
  fail "no key was made: $(cat "$tmp/key.out")"
release() {
  head -c $((2000 + $1 * 500)) /dev/urandom >"$tmp/content$1.bin"
  "$native/zorvane-cli" pack --firmware "$tmp/content$1.bin" -o "$tmp/image$1.bin"
  "$native/zorvane-cli" release make "$tmp/image$1.bin" --name "fw-$1" --key "$tmp/line.pem" \
    --sequence "$1" -o "$tmp/fw-$1.json" >/dev/null
}
publish() {
  "$native/zorvane-cli" release publish "$tmp/fw-$1.json" --mqtt "mqtt://127.0.0.1:$broker_port" \
    --topic "$topic" >/dev/null || fail "fw-$1 was not published"
}
release 1
release 2
publish 1

rm -f "$link"
report=$(win_path "$tmp/records.jsonl")
station=(station --port COM13 --settle 200 --report "$report"
  --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-topic plant/st13
  --release "$topic" --release-key "$(win_path "$tmp/line.pub")")

"${wine_run[@]}" "$cli" "${station[@]}" --print-config >"$tmp/station.toml" ||
  fail "the settings were not printed"
grep -q "^release = \"$topic\"" "$tmp/station.toml" || fail "no release in $(cat "$tmp/station.toml")"
"${wine_run[@]}" "$cli" station --config "$(win_path "$tmp/station.toml")" --print-config \
  >"$tmp/again.toml" || fail "the printed settings were not read back"
cmp -s "$tmp/station.toml" "$tmp/again.toml" || fail "the settings read back differ"

"${wine_run[@]}" "$cli" "${station[@]}" --count 2 >"$tmp/station.out" 2>"$tmp/station.err" &
station=$!
pids+=("$station")
wait_for "$tmp/station.err" "Release fw-1 (sequence 1, taken from $topic)"
plug first
received first
cmp "$tmp/image1.bin" "$tmp/first.bin" || fail "the first board did not get release 1"
pull

publish 2
wait_for "$tmp/station.err" "Release fw-2 (sequence 2, taken from $topic)"
cp "$tmp/image2.bin" "$tmp/image.bin"
plug second
finish_with second

releases=$(tr -d '\r' <"$tmp/records.jsonl" | jq -r '"\(.release.name)/\(.release.sequence) \(.exit)"')
[[ $releases == $'fw-1/1 0\nfw-2/2 0' ]] || fail "the records' releases: $releases"
cmp -s "$tmp/fw-2.json" "$tmp/records.jsonl.release" || fail "release 2 is not the one kept"

"${wine_run[@]}" "$cli" service install "$name" --config "$(win_path "$tmp/station.toml")" \
  >"$tmp/install.out" 2>&1 || fail "install: $(cat "$tmp/install.out")"
"${wine_run[@]}" sc start "$name" >/dev/null || fail "sc start failed"
wait_log "Release fw-2 (sequence 2, kept from before)"
wait_log "MQTT: connected"
release 3
publish 3
wait_log "Release fw-3 (sequence 3, taken from $topic)"
plug third
received third
cmp "$tmp/image3.bin" "$tmp/third.bin" || fail "the service's board did not get release 3"
pull
"${wine_run[@]}" sc stop "$name" >/dev/null || fail "sc stop failed"
wait_log "Service $name stopped: exit code 0"
"${wine_run[@]}" "$cli" service remove "$name" >"$tmp/remove.out" 2>&1 ||
  fail "remove: $(cat "$tmp/remove.out")"
releases=$(tr -d '\r' <"$tmp/records.jsonl" | jq -r '"\(.release.name) \(.exit)"' | tail -n 1)
[[ $releases == "fw-3 0" ]] || fail "the service's record: $releases"
echo "ok"
