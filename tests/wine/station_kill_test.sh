#!/usr/bin/env bash
# zorvane-cli.exe station under Wine when processes are killed outright: a writer killed
# mid-write is a failed write ("...Error", exit 5, and the code it ended with); a station killed
# takes its writer with it (the writers' job object), and the next station to start removes the
# temporary folder it left, while a live station's stays.
#
#   station_kill_test.sh CLI.exe NATIVE_BIN WORK_DIR WINE_RUN [ARGS...]
#
# NATIVE_BIN holds the native zorvane-sim and zorvane-cli. Exits 77 (CTest: skipped) when they
# have not been built.
set -euo pipefail

source "$(dirname "$0")/station_lib.sh"
station_setup 7 station_kill "$@"

# 40 blocks on a line paced like 38400 baud take about 3 s: time to kill a writer mid-write. The
# image's name is this run's own, and names its writers' command lines and copies.
image=kill-$$.bin
head -c 9984 /dev/urandom >"$tmp/content.bin"
"$native/zorvane-cli" pack --firmware "$tmp/content.bin" -o "$tmp/$image"
rm -f "$link"

# start_station NAME COM [ARGS...]: a station on its own output files, its Linux pid in $station.
start_station() {
  "${wine_run[@]}" "$cli" station "$(win_path "$tmp/$image")" --port "$2" --settle 200 \
    --report "$(win_path "$tmp/records.jsonl")" "${@:3}" >"$tmp/$1.out" 2>"$tmp/$1.err" &
  station=$!
  pids+=("$station")
}

# writer: the Linux pid of the writer of this run's image on COM7, once there is one. (Wine
# starts a program as a child of init, so its parent tells nothing.)
writer() {
  local pid
  for _ in $(seq 300); do
    pid=$(pgrep -f -- "write --events --port COM7 .*$image\$" | head -n 1 || true)
    [[ -n $pid ]] && echo "$pid" && return 0
    sleep 0.1
  done
  fail "no writer process"
}

# ended PID: whether the process ended within 30 s (gone, or a zombie nobody reaps).
ended() {
  for _ in $(seq 300); do
    [[ ! -e /proc/$1 || $(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) == [ZX] ]] &&
      return 0
    sleep 0.1
  done
  return 1
}

# The folders with this run's image copies.
copies() {
  compgen -G "$prefix/drive_c/users/*/Temp/zorvane-*/1/$image" | sed 's|/1/[^/]*$||' || true
}

start_station station COM7
sleep 3 # Wine's start; a bay with no port stays waiting meanwhile
plug first --pace 38400
wait_for "$tmp/station.out" "COM7: writing"
kill -9 "$(writer)"
wait_for "$tmp/station.out" \
  "COM7: failed: Updating firmware...Error: the writer process ended with exit code 0x"
grep -q '"status":"Updating firmware...Error","exit":5,' "$tmp/records.jsonl" ||
  fail "the killed write's record: $(cat "$tmp/records.jsonl")"
pull
wait_for "$tmp/station.out" "COM7: removed"

# Killed in its turn, mid-write: the station's writer must end with it.
killed=$station
plug second --pace 38400
wait_for "$tmp/station.out" "COM7: writing" 2
second_writer=$(writer)
left=$(copies)
[[ -n $left ]] || fail "no folder of image copies"
start_station live COM8 # its start must leave the folder of a station that runs
live=$station
for _ in $(seq 300); do
  (($(copies | wc -l) >= 2)) && break
  sleep 0.1
done
(($(copies | wc -l) == 2)) || fail "the second station made no folder: $(copies)"
[[ -d $left ]] || fail "a live station's folder was removed"
kill -9 "$killed"
wait "$killed" 2>/dev/null || true
ended "$second_writer" || fail "the writer outlived its station"
[[ -d $left ]] || fail "the killed station's folder went before the next start"
pull

start_station next COM7 --count 1
plug third
rc=0
wait "$station" || rc=$?
((rc == 0)) || fail "the next station ended with exit $rc after --count"
pull
received third
cmp "$tmp/$image" "$tmp/third.bin" || fail "the board third received other bytes"
[[ ! -e $left ]] || fail "the killed station's folder was left at the next start"
kill -INT "$live"
wait "$live" || fail "the live station ended with exit $?"
echo "ok"
