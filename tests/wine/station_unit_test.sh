#!/usr/bin/env bash
# zorvane-cli.exe station --release under Wine giving every board its own serial number: a signed
# release with a serial field, taken from Debian's mosquitto, written to two boards on COM14 from
# a range. Each board's image is the release's with only the field and the CRC changed, holding
# its own serial; the records carry the values and REPORT.values both takes. The settings with
# the range print and read back the same.
#
#   station_unit_test.sh CLI.exe NATIVE_BIN WORK_DIR WINE_RUN [ARGS...]
#
# Exits 77 (CTest: skipped) without the native programs, mosquitto or jq.
set -euo pipefail

source "$(dirname "$0")/station_lib.sh"
station_setup 14 "station unit values" "$@"
source "$(dirname "$0")/mqtt_lib.sh"
require_programs mosquitto jq

broker_port=$(free_port)
start_open_mosquitto "$tmp" "$broker_port"
topic=plant/line3/release

# The serial number, 4 bytes little-endian at 0x110: in the firmware image's payload.
"$native/zorvane-cli" release key -o "$tmp/line.pem" --public "$tmp/line.pub" >"$tmp/key.out" 2>&1 ||
  fail "no key was made: $(cat "$tmp/key.out")"
head -c 3000 /dev/urandom >"$tmp/content.bin"
"$native/zorvane-cli" pack --firmware "$tmp/content.bin" -o "$tmp/image.bin"
"$native/zorvane-cli" release make "$tmp/image.bin" --name fw-u --key "$tmp/line.pem" \
  --sequence 1 --unit-field serial@0x110:4:u32le -o "$tmp/fw-u.json" >/dev/null ||
  fail "the release was not made"
"$native/zorvane-cli" release publish "$tmp/fw-u.json" --mqtt "mqtt://127.0.0.1:$broker_port" \
  --topic "$topic" >/dev/null || fail "the release was not published"

rm -f "$link"
report=$(win_path "$tmp/records.jsonl")
station=(station --port COM14 --settle 200 --report "$report"
  --mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-topic plant/st14
  --release "$topic" --release-key "$(win_path "$tmp/line.pub")"
  --unit-value serial=range:20240001-20249999)

# The Windows service's settings: the range printed, read back the same.
"${wine_run[@]}" "$cli" "${station[@]}" --print-config >"$tmp/station.toml" ||
  fail "the settings were not printed"
tr -d '\r' <"$tmp/station.toml" | grep -qx 'unit-value = \["serial=range:20240001-20249999"\]' ||
  fail "no unit-value in $(cat "$tmp/station.toml")"
"${wine_run[@]}" "$cli" station --config "$(win_path "$tmp/station.toml")" --print-config \
  >"$tmp/again.toml" || fail "the printed settings were not read back"
cmp -s "$tmp/station.toml" "$tmp/again.toml" || fail "the settings read back differ"

"${wine_run[@]}" "$cli" station --config "$(win_path "$tmp/station.toml")" --count 2 \
  >"$tmp/station.out" 2>"$tmp/station.err" &
station=$!
pids+=("$station")
wait_for "$tmp/station.err" "Release fw-u (sequence 1, taken from $topic)"
plug first
wait_for "$tmp/station.out" "COM14: passed in"
received first
pull
wait_for "$tmp/station.out" "COM14: removed"
plug second
received second
rc=0
wait "$station" || rc=$?
((rc == 0)) || fail "the station ended with exit $rc after --count"
pull

# serial_at FILE: the u32le at 0x110.
serial_at() {
  od -An -tu4 -j $((0x110)) -N 4 "$1" | tr -d ' '
}
# Only the CRC (bytes 14-15) and the field (0x110-0x113) differ from the release's image; cmp
# counts from 1.
for board in first second; do
  "$native/zorvane-cli" check "$tmp/$board.bin" >"$tmp/$board.check" 2>&1 ||
    fail "the $board board's image does not check: $(cat "$tmp/$board.check")"
  [[ $(stat -c %s "$tmp/$board.bin") == $(stat -c %s "$tmp/image.bin") ]] ||
    fail "the $board board's image has another length"
  others=$(cmp -l "$tmp/image.bin" "$tmp/$board.bin" |
    awk '!($1 == 15 || $1 == 16 || ($1 > 272 && $1 <= 276))' | wc -l) || true
  ((others == 0)) || fail "the $board board's image differs outside the field and its CRC"
done
[[ $(serial_at "$tmp/first.bin") == 20240001 ]] || fail "first board: $(serial_at "$tmp/first.bin")"
[[ $(serial_at "$tmp/second.bin") == 20240002 ]] || fail "second board: $(serial_at "$tmp/second.bin")"

records=$(tr -d '\r' <"$tmp/records.jsonl" | jq -r '"\(.exit) \(.values.serial) \(.sha256)"')
expected="0 20240001 $(sha256sum <"$tmp/first.bin" | cut -d ' ' -f 1)
0 20240002 $(sha256sum <"$tmp/second.bin" | cut -d ' ' -f 1)"
[[ $records == "$expected" ]] || fail "the records: $records"
taken=$(tr -d '\r' <"$tmp/records.jsonl.values" | jq -r .serial)
[[ $taken == $'20240001\n20240002' ]] || fail "the values taken: $taken"
echo "ok"
