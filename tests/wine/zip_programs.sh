#!/usr/bin/env bash
# Unpacks the Windows zip's programs for the Wine tests, after checking that they are this build's
# programs as packaging installs them (stripped), so that the tests run what ships. Stripping
# stamps the time into the PE header, and with it the header's checksum changes: those two fields
# are left out of the comparison.
#
#   zip_programs.sh CMAKE BUILD_DIR ZIP OUT_DIR
set -euo pipefail

cmake=$1 build=$2 zip=$3 out=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[[ -f $zip ]] || fail "no $zip (scripts/package makes it from this build)"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cmake" --install "$build" --strip --prefix "$tmp/installed" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install of $build failed: $(cat "$tmp/install.log")"

# A copy of the PE file with its header's time stamp and checksum zeroed.
without_stamp() {
  local header
  cp "$1" "$2"
  header=$(od -An -tu4 -j60 -N4 "$2" | tr -d ' ')
  for field in $((header + 8)) $((header + 88)); do
    dd if=/dev/zero of="$2" bs=1 seek="$field" count=4 conv=notrunc status=none
  done
}

rm -rf "$out"
mkdir -p "$out"
unzip -q "$zip" -d "$out"
for program in Zorvane.exe zorvane-cli.exe; do
  [[ -f $out/$program ]] || fail "$zip holds no $program"
  without_stamp "$out/$program" "$tmp/zip.exe"
  without_stamp "$tmp/installed/$program" "$tmp/build.exe"
  cmp "$tmp/zip.exe" "$tmp/build.exe" ||
    fail "$zip holds another $program than this build makes (scripts/package makes it anew)"
  echo "$program: the zip's, the same as this build's ($(stat -c %s "$out/$program") bytes)"
done
