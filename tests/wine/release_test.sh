#!/usr/bin/env bash
# zorvane-cli.exe release under Wine: a key pair (the private key never replaced), a release made
# and checked on Windows and checked again by the native zorvane-cli and by openssl, a tampered
# one refused, and the release published to Debian's mosquitto on Linux, retained.
#
#   release_test.sh CLI.exe NATIVE_BIN WORK_DIR WINE_RUN [ARGS...]
#
# Exits 77 (CTest: skipped) without the native zorvane-cli, mosquitto, openssl or jq.
set -euo pipefail

cli=$1 native=$2 work=$3
shift 3
wine_run=("$@")

source "$(dirname "$0")/mqtt_lib.sh"
require_programs mosquitto mosquitto_sub openssl jq
if [[ ! -x $native/zorvane-cli ]]; then
  echo "No native zorvane-cli in $native: build the linux preset."
  exit 77
fi
test_folder release

fail() {
  echo "FAIL (release): $*" >&2
  cat "$tmp/out" "$tmp/err" >&2 || true
  exit 1
}

# The Windows form of a Unix path: Wine's Z: drive is the Unix root.
win_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# win EXPECTED_EXIT ARGS...: zorvane-cli.exe with ARGS, its output in out and err.
win() {
  local expected=$1 code=0
  shift
  "${wine_run[@]}" "$cli" "$@" >"$tmp/out" 2>"$tmp/err" || code=$?
  ((code == expected)) || fail "exit $code, not $expected: $*"
}

head -c 5000 /dev/urandom >"$tmp/content.bin"
"$native/zorvane-cli" pack --firmware "$tmp/content.bin" -o "$tmp/fw.bin"

win 0 release key -o "$(win_path "$tmp/line.pem")" --public "$(win_path "$tmp/line.pub")"
[[ $(openssl pkey -in "$tmp/line.pem" -pubout) == "$(cat "$tmp/line.pub")" ]] ||
  fail "openssl does not find line.pub to be line.pem's public half"
cp "$tmp/line.pem" "$tmp/line.pem.before"
win 3 release key -o "$(win_path "$tmp/line.pem")"
grep -q "a file of that name is already there" "$tmp/err" || fail "no word of the key there"
cmp -s "$tmp/line.pem" "$tmp/line.pem.before" || fail "the private key was replaced"

win 0 release make "$(win_path "$tmp/fw.bin")" --name fw-2.4.1 --key "$(win_path "$tmp/line.pem")" \
  --sequence 7 --valid-until 2099-01-01T00:00:00Z -o "$(win_path "$tmp/r.json")"
win 0 release check "$(win_path "$tmp/r.json")" --key "$(win_path "$tmp/line.pub")"
grep -q "^Signature: holds for " "$tmp/out" || fail "check did not say the signature holds"
"$native/zorvane-cli" release check "$tmp/r.json" --key "$tmp/line.pub" >/dev/null ||
  fail "the native zorvane-cli refuses the release made on Windows"
jq -jc 'del(.signature)' "$tmp/r.json" >"$tmp/signed.bin"
jq -r .signature "$tmp/r.json" | base64 -d >"$tmp/signature.bin"
openssl pkeyutl -verify -pubin -inkey "$tmp/line.pub" -rawin -in "$tmp/signed.bin" \
  -sigfile "$tmp/signature.bin" >/dev/null || fail "openssl refuses the signature"

sed 's/"fw-2.4.1"/"fw-2.4.2"/' "$tmp/r.json" >"$tmp/renamed.json"
win 2 release check "$(win_path "$tmp/renamed.json")" --key "$(win_path "$tmp/line.pub")"
grep -q "refused (signature)" "$tmp/err" || fail "the renamed release was not refused by its signature"
head -c 300 /dev/urandom >"$tmp/junk.bin"
win 2 release make "$(win_path "$tmp/junk.bin")" --name junk --key "$(win_path "$tmp/line.pem")" \
  -o "$(win_path "$tmp/junk.json")"
[[ ! -e $tmp/junk.json ]] || fail "a release was made of an invalid image"

broker_port=$(free_port)
start_open_mosquitto "$tmp" "$broker_port"
win 0 release publish "$(win_path "$tmp/r.json")" --mqtt "mqtt://127.0.0.1:$broker_port" \
  --topic plant/line3/release --key "$(win_path "$tmp/line.pub")"
grep -q "^Published: " "$tmp/out" || fail "publish did not say the broker has it"
mosquitto_sub -V mqttv5 -h 127.0.0.1 -p "$broker_port" -t plant/line3/release --retained-only \
  -C 1 -W 10 >"$tmp/retained" || fail "nothing retained on plant/line3/release"
[[ $(cat "$tmp/retained") == "$(cat "$tmp/r.json")" ]] || fail "the retained message is not the file"

win 4 release publish "$(win_path "$tmp/r.json")" --mqtt "mqtt://127.0.0.1:$(free_port)" \
  --topic plant/line3/release
grep -q "Nothing was published" "$tmp/err" || fail "no word of the broker that cannot be reached"
echo "release under Wine: key, make, check, publish"
