#!/usr/bin/env bash
# zorvane-cli.exe doctor under Wine, on an FTDI adapter written into the prefix's registry with
# reg.exe as Windows keeps one (its COM port in SERIALCOMM, its instance key under Enum\FTDIBUS):
# a latency timer of 16 ms is a finding with the command that sets it (exit 7); at 1 ms nothing is
# in the way (exit 0). The COM port leads to /dev/null, which opens like a free port.
#
#   doctor_test.sh CLI.exe WINE_RUN [ARGS...]
set -euo pipefail

cli=$1
shift
wine_run=("$@")
# reg.exe and cmd.exe are Wine's builtins, with no folder of their own to find the prefix by: all
# run in the prefix of the program's, as wine-run finds it.
WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$cli")/.." && pwd)/wineprefix}
export WINEPREFIX

serialcomm='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
device='\Device\ZorvaneTestVCP'
instance='HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\VID_0403+PID_6001+ZORVANETEST'

reg() {
  "${wine_run[@]}" reg "$@" >/dev/null 2>&1
}
cleanup() {
  reg delete "$serialcomm" /v "$device" /f || true
  reg delete "$instance" /f || true
  ZORVANE_WINE_COM="57=" "${wine_run[@]}" cmd /c exit 0 >/dev/null 2>&1 || true
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

reg add "$instance\\0000" /v Service /t REG_SZ /d FTDIBUS /f || fail "reg add Service"
reg add "$instance\\0000" /v FriendlyName /t REG_SZ /d "USB Serial Port (COM57)" /f ||
  fail "reg add FriendlyName"
reg add "$instance\\0000\\Device Parameters" /v PortName /t REG_SZ /d COM57 /f ||
  fail "reg add PortName"

# doctor LATENCY: sets the timer, runs doctor on COM57; sets out and code. SERIALCOMM is a
# volatile key, gone with the prefix's wineserver: written just before each run.
doctor() {
  reg add "$serialcomm" /v "$device" /t REG_SZ /d COM57 /f || fail "reg add SERIALCOMM"
  reg add "$instance\\0000\\Device Parameters" /v LatencyTimer /t REG_DWORD /d "$1" /f ||
    fail "reg add LatencyTimer"
  code=0
  out=$(ZORVANE_WINE_COM="57=/dev/null" "${wine_run[@]}" "$cli" doctor --port COM57) || code=$?
  out=${out//$'\r'/}
}

note="COM57: $device, USB Serial Port (COM57), driver FTDIBUS"
doctor 16
[[ $code == 7 ]] || fail "latency 16: exit $code, not 7: $out"
expected="$note
COM57: the FTDI latency timer is 16 ms, not 1 (up to that much more per block). To fix: in Device Manager, the port's Properties, Port Settings, Advanced, set Latency Timer to 1; or as administrator: reg add \"HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+ZORVANETEST\\0000\\Device Parameters\" /v LatencyTimer /t REG_DWORD /d 1 /f, then plug the adapter again
1 finding stands in the way of a first write."
[[ $out == "$expected" ]] || fail "latency 16: got
$out
expected
$expected"

doctor 1
[[ $code == 0 ]] || fail "latency 1: exit $code, not 0: $out"
[[ $out == "$note
Nothing stands in the way of a first write." ]] || fail "latency 1: got
$out"
echo "doctor under Wine: the latency timer found at 16 ms, nothing in the way at 1 ms"
