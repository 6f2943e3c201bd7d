#!/usr/bin/env bash
# zorvane-cli.exe station under Wine: a bay on a COM port that appears when its dosdevices link
# appears (a board plugged) and goes when the link goes (pulled), written once per plug.
#
#   station_test.sh CLI.exe NATIVE_BIN WORK_DIR WINE_RUN [ARGS...]
#
# NATIVE_BIN holds the native zorvane-sim and zorvane-cli. Exits 77 (CTest: skipped) when they
# have not been built.
set -euo pipefail

cli=$1 native=$2 work=$3
shift 3
wine_run=("$@")

if [[ ! -x $native/zorvane-sim || ! -x $native/zorvane-cli ]]; then
  echo "No native zorvane-sim and zorvane-cli in $native: build the linux preset."
  exit 77
fi
prefix=${WINEPREFIX:-$(cd "$(dirname "$cli")/.." && pwd)/wineprefix}
link=$prefix/dosdevices/com7

mkdir -p "$work"
tmp=$(mktemp -d "$work/station.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$link"
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL (station): $*" >&2
  echo "station's stdout:" >&2
  cat "$tmp/station.out" >&2 || true
  echo "station's stderr:" >&2
  cat "$tmp/station.err" >&2 || true
  exit 1
}

win_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# wait_for TEXT [COUNT]: until the station's log has COUNT lines (default 1) that begin with TEXT.
wait_for() {
  for _ in $(seq 600); do
    (($(tr -d '\r' <"$tmp/station.out" | grep -c "^$1" || true) >= ${2:-1})) && return 0
    sleep 0.1
  done
  fail "no \"$1\" line"
}

# plug NAME: a simulator that takes one write, and COM7 linked to its pseudo-terminal.
plug() {
  "$native/zorvane-sim" --out "$tmp/$1.bin" --once >"$tmp/$1.out" 2>"$tmp/$1.err" &
  pids+=($!)
  local pty=
  for _ in $(seq 100); do
    pty=$(head -n 1 "$tmp/$1.out")
    [[ -n $pty ]] && break
    sleep 0.05
  done
  [[ -n $pty ]] || fail "the simulator announced no device"
  ln -sfn "$pty" "$link"
}

head -c 3000 /dev/urandom >"$tmp/content.bin"
"$native/zorvane-cli" pack --firmware "$tmp/content.bin" -o "$tmp/image.bin"
rm -f "$link"

"${wine_run[@]}" "$cli" station "$(win_path "$tmp/image.bin")" --port COM7 --settle 200 \
  --count 2 --report "$(win_path "$tmp/records.jsonl")" >"$tmp/station.out" 2>"$tmp/station.err" &
station=$!
pids+=("$station")

sleep 3 # Wine's start; a bay with no port stays waiting meanwhile
plug first
wait_for "COM7: passed in"
cmp "$tmp/image.bin" "$tmp/first.bin" || fail "the first board received other bytes"
sleep 1
[[ $(grep -c '^COM7: writing' "$tmp/station.out") -eq 1 ]] || fail "written twice while plugged"
rm -f "$link" # pulled
wait_for "COM7: removed"
plug second
wait_for "COM7: passed in" 2
set +e
wait "$station"
rc=$?
set -e
((rc == 0)) || fail "the station ended with exit $rc after --count 2"
cmp "$tmp/image.bin" "$tmp/second.bin" || fail "the second board received other bytes"
[[ $(grep -c '"status":"Updating firmware...Done"' "$tmp/records.jsonl") -eq 2 ]] ||
  fail "expected two records: $(cat "$tmp/records.jsonl")"
echo "ok"
