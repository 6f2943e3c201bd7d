#!/usr/bin/env bash
# The real Zorvane.exe under Wine and Xvfb, driven like an operator would drive it, against the
# simulated controller on COM2.
#
#   run-gui-test.sh CASE ZORVANE_EXE DRIVER_EXE NATIVE_BIN WORK_DIR WINE_RUN PREFIX
#
# CASE: start   the fresh dialog, Write without a file, a cancelled file dialog, Esc
#       write   program and firmware writes received byte for byte, choosing again and
#               cancelling, an invalid image, a file that another program holds open
#       faults  a silent controller, a port with nothing behind it, text typed into the port
#               field, the close box
# NATIVE_BIN holds the Linux zorvane-sim and zorvane-cli. Screenshots go to
# $ZORVANE_SCREENSHOT_DIR (default WORK_DIR/CASE), their names ending in $ZORVANE_SCREENSHOT_SUFFIX
# (screenshot-start-win32.png). Exit 0 all passed, 1 a check failed, 77 skipped (no simulator).
set -uo pipefail

if [[ $# -ne 7 ]]; then
  echo "usage: run-gui-test.sh CASE ZORVANE_EXE DRIVER_EXE NATIVE_BIN WORK_DIR WINE_RUN PREFIX" >&2
  exit 2
fi
case_name=$1
app=$2
native_bin=$4
work=$5/$case_name
export GUI_DRIVER=$3 GUI_WINE_RUN=$6 GUI_PREFIX=$7 GUI_XVFB=1
sim=$native_bin/zorvane-sim
cli=$native_bin/zorvane-cli
shots=${ZORVANE_SCREENSHOT_DIR:-$work}
shot_suffix=${ZORVANE_SCREENSHOT_SUFFIX:-}

if [[ ! -x $sim || ! -x $cli ]]; then
  echo "SKIP: no native zorvane-sim and zorvane-cli in $native_bin (build the linux preset)"
  exit 77
fi

# shellcheck source=tests/gui/session.sh
source "$(dirname "$0")/session.sh"
trap gui_cleanup EXIT

rm -rf "$work"
mkdir -p "$work" "$shots"
failures=0

pass() { echo "PASS $*"; }
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# check NAME ACTUAL EXPECTED
check() {
  if [[ $2 == "$3" ]]; then
    pass "$1"
  else
    fail "$1: got '$2', expected '$3'"
  fi
}

# The value of every "key value" line of the driver's output for key, one per line.
values() {
  sed -n "s/^$1 //p" <<<"$2"
}

windows_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# json_values FILE KEY [EVENT]: KEY's value in each JSON line of FILE (- for stdin) that has it, or
# in each line of that event only. A line still being written is no line yet.
json_values() {
  python3 -c '
import json, sys
path, key, event = sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None
with open(sys.stdin.fileno() if path == "-" else path, encoding="utf-8") as lines:
    for line in lines:
        try:
            value = json.loads(line)
        except ValueError:
            continue
        if isinstance(value, dict) and key in value and (event is None or value.get("event") == event):
            print(value[key])
' "$@"
}

frames_logged() {
  [[ -e $1 ]] || return 0
  json_values "$1" event frame | wc -l
}

# Waits until the simulator has written the received image (it does so at the closing command).
wait_for_file() {
  local waited=0
  while [[ ! -s $1 && $waited -lt 400 ]]; do
    sleep 0.05
    waited=$((waited + 1))
  done
}

# expect_received NAME IMAGE OUT: the controller received the image's first byteCount bytes.
expect_received() {
  local count
  count=$("$cli" check --json "$2" | json_values - byteCount)
  wait_for_file "$3"
  if [[ -n $count ]] && cmp -s <(head -c "$count" "$2") "$3"; then
    pass "$1 ($count bytes received as sent)"
  else
    fail "$1: the controller did not receive the image's $count bytes"
  fi
}

# Every driver run's output goes to WORK/driver.log too, for the reader of a failure.
drive() {
  local output code=0
  output=$(gui_drive "$@") || code=$?
  printf '$ driver %s (exit %d)\n%s\n' "$*" "$code" "$output" >>"$work/driver.log"
  printf '%s\n' "$output"
  return "$code"
}

start_app() {
  gui_start_app "$app" "$work/app.log"
  if ! drive wait >/dev/null; then
    fail "the dialog did not appear"
    exit 1
  fi
}

# The program ends on the given way and exits with 0.
expect_ends_by() {
  drive "$1" >/dev/null
  local closed code=0
  closed=$(drive wait-closed)
  gui_wait_app || code=$?
  check "$1 ends the program" "$(values closed "$closed")" "yes"
  check "exit code after $1" "$code" "0"
}

# --- the images ---------------------------------------------------------------------------------
head -c 1000 /dev/urandom >"$work/program-content"
head -c 3000 /dev/urandom >"$work/firmware-payload"
"$cli" pack --program "$work/program-content" -o "$work/program.bin" >/dev/null
"$cli" pack --firmware "$work/firmware-payload" -o "$work/firmware.bin" >/dev/null
# A program image with one content byte changed no longer matches its CRC.
cp "$work/program.bin" "$work/invalid.bin"
byte=$(od -An -tu1 -j20 -N1 "$work/invalid.bin" | tr -d ' ')
printf '%b' "\\0$(printf %03o $((255 - byte)))" |
  dd of="$work/invalid.bin" bs=1 seek=20 conv=notrunc 2>/dev/null
"$cli" check "$work/invalid.bin" >/dev/null 2>&1
if [[ $? -ne 2 ]]; then
  fail "the invalid image is not invalid"
  exit 1
fi

gui_start_display || exit 1
gui_prepare_prefix

# A case that stops half-way (a shell error skips the rest of the case) must not pass.
completed=0
case $case_name in
  start)
    gui_start_sim "$sim" --log "$work/sim.log" || exit 1
    start_app

    ports=$(drive ports)
    check "20 ports" "$(values count "$ports")" "20"
    expected_items=$(for n in $(seq 1 20); do echo "COM$n"; done)
    check "COM1 to COM20 in numeric order" "$(values item "$ports")" "$expected_items"
    check "COM2 is selected" "$(values selected "$ports")" "1"
    check "COM2 is shown" "$(values edit "$ports")" "COM2"
    check "status at start" "$(values status "$(drive status)")" "Select a file to load"
    check "focus at start" "$(values focus "$(drive focus)")" "Select File"
    gui_screenshot "$shots/screenshot-start$shot_suffix.png" || fail "screenshot at start"

    seen=$(drive write)
    check "Write without a file: box caption" "$(values box-caption "$seen")" \
      "$(basename "$app" .exe)"
    check "Write without a file: box text" "$(values box-text "$seen")" \
      "an unnamed file contains an incorrect path."
    check "Write without a file: one OK button" "$(values box-button "$seen")" "OK"
    check "Write without a file: stop icon shown" "$(values box-icon "$seen")" "yes"
    check "Write without a file: status unchanged" "$(values status "$seen")" \
      "Select a file to load"
    check "Write without a file: nothing sent" "$(frames_logged "$work/sim.log")" "0"

    seen=$(drive cancel-file)
    check "file dialog opens" "$(values file-dialog "$seen" | head -n 1)" "Open"
    check "cancelled at start: status unchanged" "$(values status "$seen")" \
      "Select a file to load"

    expect_ends_by escape
    completed=1
    ;;

  write)
    # Slow acknowledgements keep "Writing..." up long enough to be seen between the polls.
    gui_start_sim "$sim" --log "$work/sim.log" --out "$work/received.bin" --ack-delay 30 || exit 1
    start_app

    seen=$(drive select-file "$(windows_path "$work/program.bin")")
    check "chosen file's name shown" "$(values status "$seen" | tail -n 1)" "program.bin"

    seen=$(drive write)
    check "program write: status texts" "$(values status "$seen" | tail -n 2)" \
      "Writing...
Writing...Done"
    check "program write: no box" "$(values box-text "$seen")" ""
    expect_received "program write" "$work/program.bin" "$work/received.bin"
    gui_screenshot "$shots/screenshot-done$shot_suffix.png" || fail "screenshot after the write"

    # Cancelling keeps the earlier choice: the status stays and Write sends the same file again.
    seen=$(drive cancel-file)
    check "cancel after a choice: status unchanged" "$(values status "$seen" | sort -u)" \
      "Writing...Done"
    rm -f "$work/received.bin"
    seen=$(drive write)
    check "cancel after a choice: the earlier file is written" \
      "$(values status "$seen" | tail -n 1)" "Writing...Done"
    expect_received "cancel after a choice" "$work/program.bin" "$work/received.bin"

    seen=$(drive select-file "$(windows_path "$work/firmware.bin")")
    check "choosing after a write replaces the status" "$(values status "$seen" | tail -n 1)" \
      "firmware.bin"
    rm -f "$work/received.bin"
    seen=$(drive write)
    check "firmware write: status texts" "$(values status "$seen" | tail -n 2)" \
      "Updating firmware
Updating firmware...Done"
    expect_received "firmware write" "$work/firmware.bin" "$work/received.bin"

    frames=$(frames_logged "$work/sim.log")
    drive select-file "$(windows_path "$work/invalid.bin")" >/dev/null
    seen=$(drive write)
    check "invalid image" "$(values status "$seen" | tail -n 1)" "Invalid flash file"
    check "invalid image: nothing sent" "$(frames_logged "$work/sim.log")" "$frames"

    # Another program holds the chosen file open: the sharing-violation box names its full path.
    program=$(windows_path "$work/program.bin")
    drive select-file "$program" >/dev/null
    # Started directly, so that $! is the holding Wine process itself.
    "$GUI_WINE_RUN" --prefix "$GUI_PREFIX" "$GUI_DRIVER" hold-file "$program" 60000 \
      >"$work/hold.out" 2>&1 &
    holder=$!
    for _ in $(seq 1 600); do
      grep -q '^holding' "$work/hold.out" && break
      sleep 0.05
    done
    seen=$(drive write)
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    check "file held open: box text" "$(values box-text "$seen")" \
      "Encountered a sharing violation while accessing $program."
    check "file held open: status unchanged" "$(values status "$seen" | sort -u)" "program.bin"
    check "file held open: nothing sent" "$(frames_logged "$work/sim.log")" "$frames"

    expect_ends_by escape
    completed=1
    ;;

  faults)
    gui_start_sim "$sim" --log "$work/sim.log" --no-ack || exit 1
    start_app
    drive select-file "$(windows_path "$work/program.bin")" >/dev/null

    seen=$(drive write)
    check "silent controller: status texts" "$(values status "$seen" | tail -n 2)" \
      "Writing...
Writing...Error"
    elapsed=$(values elapsed-ms "$seen")
    if [[ ${elapsed:-0} -ge 1900 ]]; then
      pass "silent controller: the read timeout was waited out (${elapsed} ms)"
    else
      fail "silent controller: ended after ${elapsed} ms, before the 2000 ms read timeout"
    fi
    check "silent controller: only block 0 sent" \
      "$(json_values "$work/sim.log" block frame)" "0"

    ports=$(drive set-port 4)
    check "COM5 selected" "$(values edit "$ports")" "COM5"
    seen=$(drive write)
    check "nothing behind COM5" "$(values status "$seen" | tail -n 1)" "Cannot open COM port"

    drive set-port 1 >/dev/null
    frames=$(frames_logged "$work/sim.log")
    ports=$(drive type-port COM2)
    check "typing leaves no item selected" "$(values selected "$ports")" "-1"
    seen=$(drive write)
    check "typed port: box caption" "$(values box-caption "$seen")" "$(basename "$app" .exe)"
    check "typed port: the system's invalid-parameter text" "$(values box-text "$seen")" \
      "$(values text "$(drive system-text 87)")"
    check "typed port: status unchanged" "$(values status "$seen" | sort -u)" \
      "Cannot open COM port"
    check "typed port: nothing sent" "$(frames_logged "$work/sim.log")" "$frames"
    check "typed port: dialog goes on" "$(values dialog "$(drive wait)")" "Zorvane"

    expect_ends_by close
    completed=1
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

if [[ $completed != 1 ]]; then
  fail "the $case_name case did not run to its end"
fi
echo "$failures check(s) failed"
if [[ $failures -gt 0 ]]; then
  echo "what the driver saw: $work/driver.log; the simulator's log: $work/sim.log"
fi
[[ $failures -eq 0 ]]
