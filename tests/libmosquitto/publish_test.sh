#!/usr/bin/env bash
# libmosquitto as this build links it, against Debian's mosquitto on a loopback port: the program
# connects with MQTT 5, publishes one QoS 1 message and gets its PUBACK with reason code 0
# (success), and a subscriber reads the message. With --refused, a second publish to a topic that
# the broker's ACL refuses gets PUBACK 135 (not authorised): the 0 above is the broker's answer.
#
#   publish_test.sh [--refused] WORK_DIR PROGRAM [RUNNER ARGS...]
#
# RUNNER runs PROGRAM (cmake/wine-run for a Windows build). Exits 77 (CTest: skipped) without
# Debian's mosquitto and mosquitto-clients.
set -euo pipefail

refused=0
if [[ $1 == --refused ]]; then
  refused=1
  shift
fi
work=$1 program=$2
shift 2
runner=("$@")

for tool in mosquitto mosquitto_passwd mosquitto_sub; do
  if ! command -v "$tool" >/dev/null && [[ ! -x /usr/sbin/$tool ]]; then
    echo "No $tool: install Debian's mosquitto and mosquitto-clients."
    exit 77
  fi
done
PATH=$PATH:/usr/sbin

mkdir -p "$work"
tmp=$(mktemp -d "$work/publish.XXXXXX")
broker=
cleanup() {
  if [[ -n $broker ]]; then
    kill "$broker" 2>/dev/null || true
    wait "$broker" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "broker's log:" >&2
  cat "$tmp/broker.err" >&2 || true
  exit 1
}

mosquitto_passwd -c -b "$tmp/passwd" st1 secret
printf 'user st1\ntopic readwrite plant/st1/#\n' >"$tmp/acl"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$tmp/mosquitto.conf" <<EOF
user root
per_listener_settings false
allow_anonymous false
password_file $tmp/passwd
acl_file $tmp/acl
log_dest stderr
listener $port 127.0.0.1
EOF
mosquitto -c "$tmp/mosquitto.conf" 2>"$tmp/broker.err" &
broker=$!
for _ in $(seq 300); do
  grep -q ' running$' "$tmp/broker.err" && break
  kill -0 "$broker" 2>/dev/null || fail "the broker did not start"
  sleep 0.1
done

# A persistent session subscribed before the publish keeps the message for the reader after it.
subscriber=(mosquitto_sub -h 127.0.0.1 -p "$port" -u st1 -P secret -V mqttv5 -i reader -c -x 600
  -q 1 -t plant/st1/check)
"${subscriber[@]}" -E || fail "the subscriber could not subscribe"

rc=0
"${runner[@]}" "$program" 127.0.0.1 "$port" st1 secret plant/st1/check "written 42" \
  >"$tmp/out" 2>"$tmp/err" || rc=$?
answers=$(tr -d '\r' <"$tmp/out")
((rc == 0)) || fail "the publish ended with exit $rc: $answers $(cat "$tmp/err")"
[[ $answers == $'CONNACK 0\nPUBACK 0' ]] || fail "the broker's answers: $answers"

message=$("${subscriber[@]}" -C 1 -W 20) || fail "the subscriber read nothing"
[[ $message == "written 42" ]] || fail "the subscriber read: $message"

if ((refused)); then
  "${runner[@]}" "$program" 127.0.0.1 "$port" st1 secret plant/other/check "refused" \
    >"$tmp/out" 2>"$tmp/err" || fail "the refused publish ended with exit $?: $(cat "$tmp/err")"
  answers=$(tr -d '\r' <"$tmp/out")
  [[ $answers == $'CONNACK 0\nPUBACK 135' ]] || fail "the refused publish's answers: $answers"
fi
echo "PASS"
