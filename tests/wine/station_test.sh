#!/usr/bin/env bash
# zorvane-cli.exe station under Wine: a bay on a COM port that appears when its dosdevices link
# appears (a board plugged) and goes when the link goes (pulled), written once per plug; a second
# station on the same COM port does not start.
#
#   station_test.sh CLI.exe NATIVE_BIN WORK_DIR WINE_RUN [ARGS...]
#
# NATIVE_BIN holds the native zorvane-sim and zorvane-cli. Exits 77 (CTest: skipped) when they
# have not been built.
set -euo pipefail

source "$(dirname "$0")/station_lib.sh"
station_setup 7 station "$@"

head -c 3000 /dev/urandom >"$tmp/content.bin"
"$native/zorvane-cli" pack --firmware "$tmp/content.bin" -o "$tmp/image.bin"
rm -f "$link"

"${wine_run[@]}" "$cli" station "$(win_path "$tmp/image.bin")" --port COM7 --settle 200 \
  --count 2 --report "$(win_path "$tmp/records.jsonl")" >"$tmp/station.out" 2>"$tmp/station.err" &
station=$!
pids+=("$station")

sleep 3 # Wine's start; a bay with no port stays waiting meanwhile
plug first
wait_for "$tmp/station.out" "COM7: passed in"
received first
cmp "$tmp/image.bin" "$tmp/first.bin" || fail "the first board received other bytes"
sleep 1
[[ $(grep -c '^COM7: writing' "$tmp/station.out") -eq 1 ]] || fail "written twice while plugged"
# A second station on the bay, by another spelling and with another settle time, does not start.
set +e
"${wine_run[@]}" "$cli" station "$(win_path "$tmp/image.bin")" --port com7 --settle 0 --count 1 \
  >"$tmp/second.out" 2>"$tmp/second.err"
rc=$?
set -e
((rc == 1)) || fail "a second station on COM7 ended with exit $rc: $(cat "$tmp/second.err")"
tr -d '\r' <"$tmp/second.err" | grep -Eq '^com7 is in use by another station \(process [0-9]+\)\.$' ||
  fail "the second station said: $(cat "$tmp/second.err")"
[[ $(grep -c '^COM7: writing' "$tmp/station.out") -eq 1 ]] || fail "written again by a second station"
pull
wait_for "$tmp/station.out" "COM7: removed"
plug second
wait_for "$tmp/station.out" "COM7: passed in" 2
finish_with second
[[ $(grep -c '"status":"Updating firmware...Done"' "$tmp/records.jsonl") -eq 2 ]] ||
  fail "expected two records: $(cat "$tmp/records.jsonl")"
echo "ok"
