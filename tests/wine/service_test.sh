#!/usr/bin/env bash
# zorvane-cli.exe service under Wine's Service Control Manager: a settings file refused at install
# leaves nothing registered; a station that cannot start stops its service with its exit code; a
# service started with sc writes a board put on its COM port into its report and logs it; stopped
# during a write, it finishes the write first; listed while there; removed, it leaves no service
# and no registry key behind; installed for another account, its password is not in its key.
#
#   service_test.sh CLI.exe NATIVE_BIN WORK_DIR WINE_RUN [ARGS...]
#
# NATIVE_BIN holds the native zorvane-sim and zorvane-cli. Exits 77 (CTest: skipped) when they
# have not been built.
set -euo pipefail

source "$(dirname "$0")/station_lib.sh"
station_setup 12 service "$@"
source "$(dirname "$0")/service_lib.sh"
service_setup "zorvane-test-$$"
key="HKLM\\System\\CurrentControlSet\\Services\\$name"

# The service's own output is its log: shown when the test fails.
fail() {
  echo "FAIL (service): $*" >&2
  echo "its log:" >&2
  cat "$log" >&2 || true
  exit 1
}

# state: the service's state as sc query gives it (STOPPED, RUNNING, ...), empty when none.
state() {
  "${wine_run[@]}" sc query "$name" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'
}

# 40 blocks on a line paced like 38400 baud take about 3 s: time to stop the service mid-write.
head -c 9984 /dev/urandom >"$tmp/content.bin"
"$native/zorvane-cli" pack --firmware "$tmp/content.bin" -o "$tmp/image.bin"
rm -f "$link"
# Windows paths between single quotes: TOML takes their backslashes as written there.
cat >"$tmp/station.toml" <<TOML
image = '$(win_path "$tmp/image.bin")'
port = ["B1=COM12"]
report = '$(win_path "$tmp/records.jsonl")'
settle = 200
TOML
printf 'image = "x.bin"\nport = ["COM12"]\nsetle = 200\n' >"$tmp/bad.toml"

# A file the station would refuse is refused at install, and nothing is registered.
set +e
"${wine_run[@]}" "$cli" service install "$name" --config "$(win_path "$tmp/bad.toml")" \
  >"$tmp/install.out" 2>"$tmp/install.err"
rc=$?
set -e
((rc == 1)) || fail "a bad settings file was installed (exit $rc)"
grep -q 'line 3' "$tmp/install.err" || fail "the refusal said: $(cat "$tmp/install.err")"
[[ -z $(state) ]] || fail "a refused service is registered"

# A service has no console: Enter and typed labels are refused at install; labels from a
# scanner's own port are not.
for console in 'start = "enter"' 'unit = "scan"'; do
  { cat "$tmp/station.toml" && echo "$console"; } >"$tmp/console.toml"
  set +e
  "${wine_run[@]}" "$cli" service install "$name" --config "$(win_path "$tmp/console.toml")" \
    >"$tmp/install.out" 2>"$tmp/install.err"
  rc=$?
  set -e
  ((rc == 1)) && grep -q 'no console' "$tmp/install.err" ||
    fail "$console: exit $rc, $(cat "$tmp/install.err")"
  [[ -z $(state) ]] || fail "$console: a refused service is registered"
done
printf 'unit = "scan"\nscanner = "COM13"\n' | cat "$tmp/station.toml" - >"$tmp/console.toml"
"${wine_run[@]}" "$cli" service install "$name" --config "$(win_path "$tmp/console.toml")" \
  >"$tmp/install.out" 2>"$tmp/install.err" || fail "with a scanner: $(cat "$tmp/install.err")"
"${wine_run[@]}" "$cli" service remove "$name" >/dev/null 2>&1 || fail "remove failed"
[[ -z $(state) ]] || fail "removed, the service is \"$(state)\""

"${wine_run[@]}" "$cli" service install "$name" --config "$(win_path "$tmp/station.toml")" \
  >"$tmp/install.out" 2>"$tmp/install.err" || fail "install: $(cat "$tmp/install.err")"
[[ $(state) == STOPPED ]] || fail "installed, the service is \"$(state)\""
# A station that cannot start (its image gone) stops the service with its exit code as the
# service's own, which is what counts as a failure for recovery, and says why in the log.
mv "$tmp/image.bin" "$tmp/image.away"
"${wine_run[@]}" sc start "$name" >/dev/null || fail "sc start failed"
wait_log "Service $name stopped: exit code 3"
grep -q 'image.bin' "$log" || fail "the log does not say what failed"
for _ in $(seq 100); do
  [[ $(state) == STOPPED ]] && break
  sleep 0.1
done
"${wine_run[@]}" sc query "$name" | tr -d '\r' | grep -Eq '^ *SERVICE_EXIT_CODE *: *3 ' ||
  fail "sc query: $("${wine_run[@]}" sc query "$name")"
mv "$tmp/image.away" "$tmp/image.bin"

"${wine_run[@]}" sc start "$name" >/dev/null || fail "sc start failed"
wait_log "Service $name started" 2
[[ $(state) == RUNNING ]] || fail "started, the service is \"$(state)\""

plug first
wait_log "B1: passed in"
received first
cmp "$tmp/image.bin" "$tmp/first.bin" || fail "the first board received other bytes"
"${wine_run[@]}" "$cli" service list >"$tmp/list.out" || fail "service list failed"
tr -d '\r' <"$tmp/list.out" | grep -Eq "^$name +running +$(win_path "$tmp/station.toml" | sed 's/\\/\\\\/g')\$" ||
  fail "service list said: $(cat "$tmp/list.out")"
pull
wait_log "B1: removed"

# Stopped during a write: the write finishes and is recorded, then the service stops.
plug second --pace 38400
wait_log "B1: writing" 2
"${wine_run[@]}" sc stop "$name" >/dev/null || fail "sc stop failed"
for _ in $(seq 600); do
  [[ $(state) == STOPPED ]] && break
  sleep 0.1
done
[[ $(state) == STOPPED ]] || fail "the service did not stop: \"$(state)\""
wait_log "Service $name stopped: exit code 0"
received second
cmp "$tmp/image.bin" "$tmp/second.bin" || fail "the second board received other bytes"
[[ $(grep -c '"status":"Updating firmware...Done"' "$tmp/records.jsonl") -eq 2 ]] ||
  fail "expected two passed records: $(cat "$tmp/records.jsonl")"
# The stop came while the second board was being written, not after.
tr -d '\r' <"$log" | grep -n 'B1: \(passed\|writing\)\|Stopping' | tail -3 >"$tmp/order"
grep -q 'Stopping' <(sed -n 2p "$tmp/order") || fail "the stop did not come mid-write: $(cat "$tmp/order")"

"${wine_run[@]}" "$cli" service remove "$name" >"$tmp/remove.out" 2>&1 ||
  fail "remove: $(cat "$tmp/remove.out")"
if "${wine_run[@]}" sc query "$name" >/dev/null 2>&1; then
  fail "sc query still finds $name"
fi
if "${wine_run[@]}" reg query "$key" >/dev/null 2>&1; then
  fail "the registry still has $key"
fi
"${wine_run[@]}" "$cli" service list >"$tmp/list.out" || fail "service list failed"
if grep -q "^$name " "$tmp/list.out"; then
  fail "service list still shows $name"
fi
# Another account: named in the service's key, its password kept by the system, not there.
printf 'pw-%s\n' "$$" >"$tmp/password"
"${wine_run[@]}" "$cli" service install "$name" --config "$(win_path "$tmp/station.toml")" \
  --user '.\zorvane' --password-file "$(win_path "$tmp/password")" >"$tmp/install.out" 2>&1 ||
  fail "install --user: $(cat "$tmp/install.out")"
"${wine_run[@]}" reg query "$key" >"$tmp/key.txt" || fail "no key for $name"
grep -q 'ObjectName.*\.\\zorvane' "$tmp/key.txt" || fail "the key names no account: $(cat "$tmp/key.txt")"
if grep -q "pw-$$" "$tmp/key.txt"; then
  fail "the password is in the service's key"
fi
"${wine_run[@]}" "$cli" service remove "$name" >"$tmp/remove.out" 2>&1 ||
  fail "remove: $(cat "$tmp/remove.out")"
echo "ok"
