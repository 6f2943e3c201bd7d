#!/usr/bin/env bash
# zorvane-cli.exe station --mqtt mqtts:// under Wine, against Debian's mosquitto on Linux with a
# test CA: a board's record arrives over TLS with --mqtt-ca, equal to the report's line. With
# CASES "all" also: a broker whose certificate is for another name is refused, and the station
# says it is the host name; a broker that wants a client certificate takes --mqtt-cert/--mqtt-key;
# without --mqtt-ca the Windows certificate store decides (the test CA refused until it is in the
# prefix's ROOT store, accepted after).
#
#   station_mqtts_test.sh CLI.exe NATIVE_BIN WORK_DIR ROOT_STORE.exe CASES WINE_RUN [ARGS...]
#
# Exits 77 (CTest: skipped) without the native programs, mosquitto or openssl.
set -euo pipefail

root_store=$4 cases=$5

source "$(dirname "$0")/station_lib.sh"
station_setup 11 "station mqtts" "${@:1:3}" "${@:6}"
source "$(dirname "$0")/mqtt_lib.sh"
require_programs mosquitto mosquitto_sub openssl

# A CA, and certificates from it for this machine's names, for another name, and for the station.
(
  cd "$tmp"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=Zorvane test CA $$" -keyout ca.key -out ca.pem
  openssl x509 -in ca.pem -outform DER -out ca.der
  echo 'subjectAltName=DNS:localhost,IP:127.0.0.1' >local.ext
  echo 'subjectAltName=DNS:elsewhere.example' >other.ext
  echo 'extendedKeyUsage=clientAuth' >station.ext
  for name in local other station; do
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$name" \
      -keyout "$name.key" -out "$name.csr"
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile "$name.ext" -out "$name.pem"
  done
) >"$tmp/openssl.log" 2>&1 || fail "the test certificates: $(cat "$tmp/openssl.log")"

plain=$(free_port) tls=$(free_port) other=$(free_port) mutual=$(free_port)
# A plain listener for the test's own subscriber; one TLS listener per case.
cat >"$tmp/mosquitto.conf" <<CONF
allow_anonymous true
log_dest stderr
listener $plain 127.0.0.1
listener $tls 127.0.0.1
cafile $tmp/ca.pem
certfile $tmp/local.pem
keyfile $tmp/local.key
listener $other 127.0.0.1
cafile $tmp/ca.pem
certfile $tmp/other.pem
keyfile $tmp/other.key
listener $mutual 127.0.0.1
cafile $tmp/ca.pem
certfile $tmp/local.pem
keyfile $tmp/local.key
require_certificate true
CONF
start_mosquitto "$tmp/mosquitto.conf" "$plain" "$tls" "$other" "$mutual"

mosquitto_sub -V mqttv5 -h 127.0.0.1 -p "$plain" -t plant/st11/records -q 1 -W 300 \
  >"$tmp/records.txt" 2>/dev/null &
pids+=($!)
sleep 0.5

head -c 3000 /dev/urandom >"$tmp/content.bin"
"$native/zorvane-cli" pack --firmware "$tmp/content.bin" -o "$tmp/image.bin"
rm -f "$link"
report=$(win_path "$tmp/records.jsonl")

# station NAME PORT [OPTIONS...]: a station with no board yet, publishing to localhost:PORT.
station() {
  local name=$1 port=$2
  shift 2
  "${wine_run[@]}" "$cli" station "$(win_path "$tmp/image.bin")" --port COM11 --settle 200 \
    --report "$report" --mqtt "mqtts://localhost:$port" --mqtt-topic plant/st11 "$@" \
    >"$tmp/$name.out" 2>"$tmp/$name.err" &
  station=$!
  pids+=("$station")
}

# expect_line NAME TEXT: the station NAME says TEXT on stderr (within a minute), then is stopped.
expect_line() {
  for _ in $(seq 600); do
    grep -q "$2" "$tmp/$1.err" && break
    sleep 0.1
  done
  grep -q "$2" "$tmp/$1.err" || fail "$1: no \"$2\" in: $(cat "$tmp/$1.err")"
  kill "$station" 2>/dev/null || true
  wait "$station" 2>/dev/null || true
}

# Records over TLS, the broker checked against --mqtt-ca.
station station "$tls" --count 1 --mqtt-ca "$(win_path "$tmp/ca.pem")"
wait_for "$tmp/station.err" "MQTT: connected"
plug first
finish_with first
expect_broker_record

if [[ $cases != all ]]; then
  echo "ok"
  exit 0
fi

# A certificate from the right CA for another name.
station other "$other" --mqtt-ca "$(win_path "$tmp/ca.pem")"
expect_line other "is for another host name"
grep -q "MQTT: connected" "$tmp/other.err" && fail "connected to a broker with another name"

# The broker wants the station's own certificate.
station mutual "$mutual" --mqtt-ca "$(win_path "$tmp/ca.pem")" \
  --mqtt-cert "$(win_path "$tmp/station.pem")" --mqtt-key "$(win_path "$tmp/station.key")"
expect_line mutual "^MQTT: connected"

# Without --mqtt-ca: the Windows store, which trusts the test CA only once it is added.
station untrusted "$tls"
expect_line untrusted "is not from a CA trusted here"
"${wine_run[@]}" "$root_store" add "$(win_path "$tmp/ca.der")" ||
  fail "the test CA could not be added to the ROOT store"
remove_ca() {
  "${wine_run[@]}" "$root_store" remove "$(win_path "$tmp/ca.der")" || true
  station_cleanup
}
trap remove_ca EXIT
station trusted "$tls"
expect_line trusted "^MQTT: connected"
echo "ok"
