#!/usr/bin/env bash
# The Windows installer in a Wine prefix of its own, the way IT deploys it, in one sequence (every
# start of a 32-bit program costs seconds under emulation):
#   1. msiexec /i /qn installs the programs, the README and the notices into the 32-bit Program
#      Files folder, the Start-menu shortcut, the App Paths entry and the Apps & features entry;
#   2. the installed zorvane-cli.exe writes an image through COM2 to the native simulator;
#   3. a package of a higher version (made from the same zip) replaces it: one product remains;
#   4. msiexec /x /qn removes everything the installs made: the files, folders, registry keys
#      and values are as they were before the first install.
#
#   msi_test.sh MSI ZIP SHIPPED_DIR VERSION MAKE_MSI SIM IMAGE WORK_DIR PREFIX WINE_RUN
#
# SHIPPED_DIR holds the zip's files, checked to be this build's; the installed files must equal
# them. IMAGE is a program image. PREFIX is the Wine prefix, made by WINE_RUN (cmake/wine-run) if
# missing. Exits 77 (CTest: skipped) when the native simulator has not been built.
set -euo pipefail

msi=$1 zip=$2 shipped=$3 version=$4 make_msi=$5 sim=$6 image=$7 work=$8 prefix=$9
wine_run=("${10}" --prefix "$prefix")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [[ ! -x $sim ]]; then
  echo "No native zorvane-sim at $sim: build the linux preset, or set ZORVANE_NATIVE_BIN."
  exit 77
fi
[[ -f $msi ]] || fail "no $msi (scripts/package makes it)"
command -v msiinfo >/dev/null || fail "msiinfo is missing: apt-get install msitools"

mkdir -p "$work"
tmp=$(mktemp -d "$work/msi.XXXXXX")
sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# No menu entries on this machine's desktop for the shortcut that the package makes.
export WINEDLLOVERRIDES=winemenubuilder.exe=d
# The server leaves a second after the last program, and writes the registry out as it goes.
export ZORVANE_WINE_LINGER=1
wineserver=/usr/lib/wine/wineserver

win_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# Waits until the prefix's server has ended, so system.reg and user.reg are complete on disk.
settle() {
  WINEPREFIX=$prefix "$wineserver" -w
}

# msiexec ARGS...: one run, with its log kept for a failure. Wine hands Unix only the low 8 bits
# of the Windows exit code, so 1603 shows as 67; success is 0 either way.
runs=0
msiexec() {
  local log=$tmp/msiexec-$((++runs)).log rc=0
  "${wine_run[@]}" msiexec "$@" '/l*v' "$(win_path "$log")" >/dev/null 2>&1 || rc=$?
  echo "msiexec $*: exit $rc"
  if [[ $rc -ne 0 ]]; then
    [[ -f $log ]] && tail -40 "$log" >&2
    fail "msiexec $* ended with $rc"
  fi
}

# reg_query KEY [ARGS...]: the key as a 32-bit program sees it (where Windows puts the registry
# entries of a 32-bit package), without carriage returns; fails when the key is missing.
reg_query() {
  local key=$1
  shift
  "${wine_run[@]}" reg query "$key" "$@" /reg:32 2>/dev/null | tr -d '\r'
}

# reg_value KEY NAME: one value's data ("(Default)" for the key's own).
reg_value() {
  local select=(/v "$2")
  [[ $2 != "(Default)" ]] || select=(/ve)
  reg_query "$1" "${select[@]}" | awk -v name="$2" '
    { line = $0; sub(/^ +/, "", line) }
    index(line, name "    REG_") == 1 {
      sub(/^[^ ]+( [^ ]+)*    REG_[A-Z_]+    /, "", line)
      print line
    }'
}

# Every installed product's Apps & features entry named Zorvane: "KEY VERSION" lines.
zorvane_products() {
  reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s | awk '
    /^HKEY_/ { key = $0; sub(/.*\\/, "", key); next }
    $1 == "DisplayVersion" { version[key] = $3 }
    $1 == "DisplayName" && $3 == "Zorvane" { products[key] = 1 }
    END { for (k in products) print k, version[k] }'
}

# The prefix's registry as "[key] value" lines and its files, without the times that change on
# every start and without the hardware that Wine enumerates anew on every start.
snapshot() {
  settle
  for hive in system user; do
    awk -v hive="$hive" '
      /^\[/ { key = $0; sub(/\] [0-9]+$/, "]", key); print hive " " key; next }
      /^(@|")/ { print hive " " key " " $0 }' "$prefix/$hive.reg"
  done | grep -v -e '^system \[System\\\\' -e '^system \[Hardware\\\\' | LC_ALL=C sort >"$1.reg"
  (cd "$prefix/drive_c" && find . | LC_ALL=C sort) >"$1.files"
}

program_files=$prefix/drive_c/Program\ Files\ \(x86\)
installed=$program_files/Zorvane
app_paths='HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\zorvane-cli.exe'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The Start-menu shortcuts that exist. Windows puts a per-machine package's shortcut in the
# all-users Start menu; Wine's msi takes the user's Programs folder whatever ALLUSERS says (a FIXME
# in its sources): either counts.
find_shortcuts() {
  local programs=Microsoft/Windows/Start\ Menu/Programs
  shortcuts=()
  for link in "$prefix/drive_c/ProgramData/$programs/Zorvane.lnk" \
    "$prefix"/drive_c/users/*/AppData/Roaming/"$programs"/Zorvane.lnk; do
    [[ -f $link ]] && shortcuts+=("$link")
  done
  return 0
}

product_code() {
  msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductCode" { print $2 }'
}

# The checks after an install of VERSION, whose product code is CODE.
check_installed() {
  local version=$1 code=$2 products
  for file in Zorvane.exe zorvane-cli.exe README.md THIRD-PARTY-NOTICES.txt; do
    cmp "$shipped/$file" "$installed/$file" || fail "$file is not installed as the zip holds it"
  done
  find_shortcuts
  [[ ${#shortcuts[@]} -eq 1 ]] || fail "expected one Zorvane.lnk in a Start menu: ${shortcuts[*]}"
  # The link holds its target's path (in the link's Unicode and ANSI forms).
  tr -d '\0' <"${shortcuts[0]}" | grep -aqF 'C:\Program Files (x86)\Zorvane\Zorvane.exe' ||
    fail "${shortcuts[0]} does not lead to the installed Zorvane.exe"
  echo "shortcut: ${shortcuts[0]#"$prefix/drive_c/"}"

  [[ $(reg_value "$app_paths" '(Default)') == 'C:\Program Files (x86)\Zorvane\zorvane-cli.exe' ]] ||
    fail "App Paths: $(reg_query "$app_paths")"
  [[ $(reg_value "$app_paths" Path) == 'C:\Program Files (x86)\Zorvane\' ]] ||
    fail "App Paths Path: $(reg_query "$app_paths")"

  products=$(zorvane_products)
  [[ $products == "$code $version" ]] ||
    fail "installed Zorvane products: '$products', expected '$code $version'"
  [[ $(reg_value "$uninstall\\$code" Publisher) == "The Zorvane Project" ]] ||
    fail "Apps & features: $(reg_query "$uninstall\\$code")"
  echo "installed: $version as $code, App Paths and Apps & features entries in place"
}

# A prefix that a failed run left with Zorvane in it cannot serve as the state before an install.
if [[ -d $installed ]] || grep -qsi zorvane "$prefix/system.reg"; then
  echo "Zorvane is in $prefix from an earlier run: making the prefix anew"
  rm -rf "$prefix"
fi
"${wine_run[@]}" cmd /c exit >/dev/null 2>&1 || fail "no Wine prefix at $prefix (cmake/wine-run)"
snapshot "$tmp/before"

echo "== install $(basename "$msi")"
code=$(product_code "$msi")
msiexec /i "$(win_path "$msi")" /qn
check_installed "$version" "$code"

echo "== the installed zorvane-cli.exe writes through COM2"
"$sim" --out "$tmp/received.bin" --once >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
pty=
for _ in $(seq 400); do
  pty=$(head -n 1 "$tmp/sim.out")
  [[ -n $pty ]] && break
  sleep 0.05
done
[[ -n $pty ]] || fail "the simulator announced no device: $(cat "$tmp/sim.err")"
rc=0
out=$(ZORVANE_WINE_COM="2=$pty" "${wine_run[@]}" "$installed/zorvane-cli.exe" write --quiet \
  --port COM2 "$(win_path "$image")" 2>"$tmp/cli.err") || rc=$?
last=$(printf '%s\n' "$out" | tail -n 1 | tr -d '\r')
echo "write --port COM2: exit $rc, \"$last\""
[[ $rc -eq 0 && $last == "Writing...Done" ]] || fail "the write: $(cat "$tmp/cli.err")"
wait "$sim_pid" || fail "the simulator: $(cat "$tmp/sim.err")"
sim_pid=
cmp "$image" "$tmp/received.bin" || fail "the controller received other bytes"

# The next version differs in the last of its four parts, which Windows Installer does not
# compare: the hardest case for a major upgrade.
IFS=. read -r major minor patch tweak <<<"$version"
newer_version=$major.$minor.$patch.$((tweak + 1))
echo "== upgrade to $newer_version"
newer=$tmp/zorvane-$newer_version-x86.msi
"$make_msi" "$zip" "$newer_version" "$newer"
newer_code=$(product_code "$newer")
[[ $newer_code != "$code" ]] || fail "both packages have the product code $code"
msiexec /i "$(win_path "$newer")" /qn
check_installed "$newer_version" "$newer_code"

echo "== uninstall"
msiexec /x "$(win_path "$newer")" /qn
snapshot "$tmp/after"
[[ ! -e $installed ]] || fail "$installed is still there: $(ls -A "$installed")"
find_shortcuts
[[ ${#shortcuts[@]} -eq 0 ]] || fail "shortcuts still there: ${shortcuts[*]}"
reg_query "$app_paths" >/dev/null && fail "the App Paths entry is still there"
[[ -z $(zorvane_products) ]] || fail "still installed: $(zorvane_products)"

# Nothing else is left either. Windows Installer keeps its own folder for cached packages and
# the keys that it files every product under, empty now, as Windows does.
# (system.reg doubles every backslash of a key's name.)
installer_key='^system \[Software\\\\(Classes|Microsoft\\\\Windows\\\\CurrentVersion)\\\\Installer'
installer_key+='(\\\\[A-Za-z]+|\\\\UserData\\\\S-1-5-18\\\\[A-Za-z]+)?\]$'
left=$(LC_ALL=C comm -13 "$tmp/before.reg" "$tmp/after.reg" | grep -v -E "$installer_key" || true)
[[ -z $left ]] || fail "registry entries left after the uninstall:"$'\n'"$left"
left=$(LC_ALL=C comm -13 "$tmp/before.files" "$tmp/after.files" | grep -vx ./windows/Installer || true)
[[ -z $left ]] || fail "files left after the uninstall:"$'\n'"$left"
cache=$prefix/drive_c/windows/Installer
if [[ -d $cache && -n $(ls -A "$cache") ]]; then
  fail "cached packages left: $(ls -A "$cache")"
fi

# Nor did it take keys that were there before (App Paths itself, say). Values may change on
# their own (Wine keeps some of its state there), keys do not.
gone=$(LC_ALL=C comm -23 "$tmp/before.reg" "$tmp/after.reg" | grep '\]$' || true)
[[ -z $gone ]] || fail "registry keys that were there before are gone:"$'\n'"$gone"
echo "uninstalled: files, shortcut, App Paths and Apps & features entries removed, nothing left"
echo "ok"
