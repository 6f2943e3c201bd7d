# Shared by the Wine tests that talk to Debian's mosquitto on Linux: the programs they need, a
# folder of their own (test_folder), a free loopback port, and the broker started from a
# configuration file, the record it got checked against the report. Sourced; the test keeps the
# ids of what it starts in its array pids.

source "$(dirname "${BASH_SOURCE[0]}")/test_folder.sh"

# require_programs PROGRAM...: exits 77 (CTest: skipped) when one is not installed.
require_programs() {
  PATH=$PATH:/usr/sbin
  local program
  for program in "$@"; do
    command -v "$program" >/dev/null || {
      echo "$program is not installed"
      exit 77
    }
  done
}

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_mosquitto CONF PORT...: mosquitto in the background on CONF (as root it would drop to a
# user that cannot read the test's files), its stderr in mosquitto.err beside CONF; returns once
# every PORT listens (up to 30 s each).
start_mosquitto() {
  local conf=$1 port
  shift
  if [[ $(id -u) -eq 0 ]]; then
    echo "user root" >>"$conf"
  fi
  mosquitto -c "$conf" 2>"$(dirname "$conf")/mosquitto.err" &
  pids+=($!)
  for port in "$@"; do
    for _ in $(seq 300); do
      (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
      sleep 0.1
    done
  done
}

# start_open_mosquitto DIR PORT: a broker that takes anyone on 127.0.0.1:PORT, its settings in
# DIR/mosquitto.conf.
start_open_mosquitto() {
  printf 'allow_anonymous true\nlog_dest stderr\nlistener %s 127.0.0.1\n' "$2" >"$1/mosquitto.conf"
  start_mosquitto "$1/mosquitto.conf" "$2"
}

# expect_broker_record: waits (up to 30 s) for the record that the test's reader keeps in
# $tmp/records.txt, then fails unless it is the line the station wrote to $tmp/records.jsonl.
expect_broker_record() {
  for _ in $(seq 300); do
    [[ -s $tmp/records.txt ]] && break
    sleep 0.1
  done
  [[ $(tr -d '\r' <"$tmp/records.jsonl") == "$(cat "$tmp/records.txt")" ]] ||
    fail "the broker's record is not the report's line: $(cat "$tmp/records.txt")"
}
