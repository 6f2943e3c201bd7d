#!/usr/bin/env bash
# zorvane-cli.exe station --scanner under Wine: a barcode scanner on COM8 (a pseudo-terminal that
# the test types into), plugged after the start, names the unit of the board written on COM7;
# standard input, at its end from the start, is not read.
#
#   station_scanner_test.sh CLI.exe NATIVE_BIN WORK_DIR WINE_RUN [ARGS...]
#
# NATIVE_BIN holds the native zorvane-sim and zorvane-cli. Exits 77 (CTest: skipped) when they
# have not been built.
set -euo pipefail

source "$(dirname "$0")/station_lib.sh"
station_setup 7 station-scanner "$@"
scanner_link=$prefix/dosdevices/com8
trap 'rm -f "$scanner_link"; station_cleanup' EXIT

head -c 3000 /dev/urandom >"$tmp/content.bin"
"$native/zorvane-cli" pack --firmware "$tmp/content.bin" -o "$tmp/image.bin"
rm -f "$link" "$scanner_link"

# The scanner: a pseudo-terminal held open until the test ends; what appears in $tmp/scan is sent
# as one scan.
python3 - "$tmp" >"$tmp/scanner.out" <<'PY' &
import os, pty, sys, time

tmp = sys.argv[1]
master, slave = pty.openpty()
print(os.ttyname(slave), flush=True)
while not os.path.exists(tmp + "/scan"):
    time.sleep(0.05)
with open(tmp + "/scan", "rb") as scan:
    os.write(master, scan.read())
time.sleep(600)
PY
pids+=("$!")
for _ in $(seq 400); do
  [[ -s $tmp/scanner.out ]] && break
  sleep 0.05
done

"${wine_run[@]}" "$cli" station "$(win_path "$tmp/image.bin")" --port COM7 --unit scan \
  --scanner COM8 --settle 200 --count 1 --report "$(win_path "$tmp/records.jsonl")" \
  </dev/null >"$tmp/station.out" 2>"$tmp/station.err" &
station=$!
pids+=("$station")

# Plugged once the station waits for it (and Wine's prefix, made by the first start, is there).
wait_for "$tmp/station.err" "Scanner COM8 is not there: waiting for it."
ln -sfn "$(head -n 1 "$tmp/scanner.out")" "$scanner_link"
wait_for "$tmp/station.err" "Scanner COM8 open: labels are read from it."
printf 'SN-W1\r' >"$tmp/scan.new"
mv "$tmp/scan.new" "$tmp/scan"
wait_for "$tmp/station.err" "Label SN-W1 queued for the next board."
plug first
wait_for "$tmp/station.out" "COM7: writing unit SN-W1"
finish_with first
grep -q '"unit":"SN-W1"' "$tmp/records.jsonl" || fail "no record of SN-W1: $(cat "$tmp/records.jsonl")"
echo "ok"
