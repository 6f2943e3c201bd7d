#!/usr/bin/env bash
# package_test.sh BUILD_DIR PACKAGES_DIR VERSION
# Makes the Debian package from BUILD_DIR, lints it, unpacks it into a temporary root and uses what
# it holds: the programs, the samples, the man pages, the changelog and the bash completion. The
# release package in PACKAGES_DIR, when scripts/package has made one, gets the same checks and must
# come from the hardened release build. Then checks the Windows zip there and the installer made
# from it: its tables (msiinfo) and the files it holds.
set -euo pipefail
export LC_ALL=C # one sort order for the listings compared below
build=$1 packages=$2 version=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
notices=$source_dir/packaging/THIRD-PARTY-NOTICES.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v lintian >/dev/null || fail "lintian is missing: apt-get install lintian"

# check_deb DEB: every check of one package. Leaves lintian's report in $lint.
check_deb() {
  local deb=$1 root rc=0
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version"
  [[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "dependencies not computed"

  # Errors and warnings fail; the informational and pedantic tags are shown.
  lint=$(lintian --fail-on error,warning --display-info --pedantic "$deb" 2>&1) || rc=$?
  lint=$(sed '/^running with root privileges is not recommended!$/d' <<<"$lint")
  [[ -z $lint ]] || echo "$lint"
  [[ $rc -eq 0 ]] || fail "lintian on $(basename "$deb") (exit $rc)"

  root=$(mktemp -d "$work/root.XXXX")
  dpkg -x "$deb" "$root"
  # Only the programs are installed, never the test programs.
  programs=$(find "$root/usr/bin" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')
  [[ $programs == "zorvane-cli zorvane-sim " ]] || fail "usr/bin holds: $programs"

  cli=$root/usr/bin/zorvane-cli
  [[ $("$cli" --version) == "$version" ]] || fail "zorvane-cli --version"
  [[ $("$root/usr/bin/zorvane-sim" --version) == "$version" ]] || fail "zorvane-sim --version"
  for sample in program firmware; do
    "$cli" check "$root/usr/share/doc/zorvane/samples/$sample.bin" || fail "check $sample.bin"
  done
  [[ -f $root/usr/share/doc/zorvane/README.md ]] || fail "README.md"
  # The installed manual stands on its own: every link and picture of the README and docs/ leads
  # to a file installed beside it.
  python3 "$source_dir/tests/docs/links_test.py" "$root/usr/share/doc/zorvane" ||
    fail "dead links in the installed manual"
  # The example settings are all keys the station knows.
  example=$root/usr/share/doc/zorvane/examples/station.example.toml
  "$cli" station --config "$example" --print-config >/dev/null || fail "station.example.toml"
  # The broker's settings, as the repository holds them (the plant test runs a broker on them).
  for file in zorvane.conf zorvane.acl; do
    cmp -s "$root/usr/share/doc/zorvane/examples/mosquitto/$file" "$source_dir/packaging/mosquitto/$file" ||
      fail "examples/mosquitto/$file"
  done

  check_service "$deb" "$root"

  # The licences of the libraries compiled into the programs.
  copyright=$root/usr/share/doc/zorvane/copyright
  for stanza in 'Files: CLI/\*' 'Files: nlohmann/\*' 'Files: httplib\.h' 'Files: mosquitto\.h mqtt_protocol\.h' \
    'Files: openssl/\*' 'License: Apache-2\.0' \
    'License: BSD-3-clause' 'License: Expat' 'License: EDL-1.0'; do
    grep -qx "$stanza" "$copyright" || fail "the copyright file has no '$stanza'"
  done

  for program in zorvane-cli zorvane-sim; do
    page=$root/usr/share/man/man1/$program.1.gz
    text=$(zcat "$page") || fail "$page"
    for heading in NAME SYNOPSIS OPTIONS; do
      grep -qx "\.SH $heading" <<<"$text" || fail "$program.1 has no $heading"
    done
    grep -q "^$program \\\\- [a-z]" <<<"$text" || fail "$program.1 NAME line"
    grep -q '^\\fB\\-\\-version\\fR' <<<"$text" || fail "$program.1 lists no --version"
  done
  grep -q '^\.SS "zorvane-cli write' <<<"$(zcat "$root/usr/share/man/man1/zorvane-cli.1.gz")" ||
    fail "zorvane-cli.1 does not describe the write command"
  # A page of its own for every command the packaged program has.
  local sub
  for sub in $("$cli" --help | sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p'); do
    page=$root/usr/share/man/man1/zorvane-cli-$sub.1.gz
    text=$(zcat "$page") || fail "no man page of zorvane-cli $sub"
    grep -qx '\.SH OPTIONS' <<<"$text" || fail "zorvane-cli-$sub.1 has no OPTIONS"
    grep -q "^zorvane-cli-$sub \\\\- [a-z]" <<<"$text" || fail "zorvane-cli-$sub.1 NAME line"
  done

  # A new version needs its changelog entry.
  zcat "$root/usr/share/doc/zorvane/changelog.gz" >"$root.changelog" || fail "changelog.gz"
  entry=$(dpkg-parsechangelog -l "$root.changelog" -S Version) || fail "changelog"
  [[ $entry == "$version" ]] || fail "the changelog's latest entry is $entry, not $version"

  # The completion registers itself and reads the packaged program's help: subcommands, then the
  # options of one.
  completion=$root/usr/share/bash-completion/completions/zorvane-cli
  bash -c 'source "$1" && complete -p zorvane-cli' _ "$completion" >/dev/null || fail "complete -p"
  [[ $(complete_words wr) == "write" ]] || fail "completion of 'wr': $(complete_words wr)"
  [[ " $(complete_words write --) " == *" --port "* ]] || fail "completion of 'write --'"
  [[ $(complete_words write --rep) == "--report" ]] || fail "completion of 'write --rep'"
}
# check_service DEB ROOT: the station's unit as systemd reads it, its sandbox's rating, and the
# user that the package's maintainer scripts make and remove, in ROOT (where DEB is unpacked) as
# dpkg does for another root (DPKG_ROOT).
check_service() {
  local deb=$1 root=$2 unit=zorvane-station@line3.service analysis exposure
  [[ -f $root/lib/systemd/system/zorvane-station@.service ]] || fail "no zorvane-station@.service"
  # systemd's own units beside the package's, as on a system: the unit's dependencies resolve.
  mkdir -p "$root/usr/lib/systemd/system"
  cp -a /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
  analysis=$(systemd-analyze verify --man=no --root="$root" "$unit" 2>&1) ||
    fail "systemd-analyze verify $unit: $analysis"
  [[ -z $analysis ]] || fail "systemd-analyze verify $unit says: $analysis"
  analysis=$(systemd-analyze security --offline=true --root="$root" "$unit" 2>&1) ||
    fail "systemd-analyze security $unit: $analysis"
  exposure=$(sed -n "s/^.* Overall exposure level for $unit: \([0-9.]*\) .*/\1/p" <<<"$analysis")
  [[ -n $exposure ]] || fail "no exposure level in: $analysis"
  awk -v e="$exposure" 'BEGIN { exit !(e < 5) }' || fail "$unit is exposed at $exposure, not below 5"
  echo "$unit: exposure $exposure"

  # A root with only root and dialout, as the scripts find a fresh system's.
  mkdir -p "$root/etc"
  printf 'root:x:0:0:root:/root:/bin/bash\n' >"$root/etc/passwd"
  printf 'root:*:19000:0:99999:7:::\n' >"$root/etc/shadow"
  printf 'root:x:0:\ndialout:x:20:\n' >"$root/etc/group"
  printf 'root:*::\ndialout:*::\n' >"$root/etc/gshadow"
  dpkg-deb -e "$deb" "$root.control"
  DPKG_ROOT=$root "$root.control/postinst" configure >/dev/null 2>&1 || fail "postinst configure"
  grep -qx 'zorvane:x:[0-9]*:[0-9]*:[^:]*:/var/lib/zorvane:/usr/sbin/nologin' "$root/etc/passwd" ||
    fail "postinst made no system user zorvane: $(cat "$root/etc/passwd")"
  grep -qx 'dialout:x:20:zorvane' "$root/etc/group" || fail "zorvane is not in dialout"
  # Configured again (an upgrade): the same user, once.
  DPKG_ROOT=$root "$root.control/postinst" configure >/dev/null 2>&1 || fail "postinst again"
  [[ $(grep -c '^zorvane:' "$root/etc/passwd") -eq 1 ]] || fail "zorvane made twice"
  DPKG_ROOT=$root "$root.control/postrm" remove || fail "postrm remove"
  grep -q '^zorvane:' "$root/etc/passwd" || fail "remove (not purge) took the user"
  DPKG_ROOT=$root "$root.control/postrm" purge || fail "postrm purge"
  ! grep -q zorvane "$root/etc/passwd" "$root/etc/group" "$root/etc/shadow" "$root/etc/gshadow" ||
    fail "purge left zorvane in $root/etc"
}
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _zorvane
           echo "${COMPREPLY[*]}"' _ "$completion" "$cli" "$@"
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
  {
    cat "$work/cpack.log"
    fail "cpack"
  }
deb=$(echo "$work"/cpack/zorvane_"$version"_*.deb)
[[ -f $deb ]] || fail "no zorvane_${version}_*.deb made"
check_deb "$deb"
echo "deb: $(basename "$deb") from $build passed"

release=$(echo "$packages"/zorvane_"$version"_*.deb)
if [[ -f $release ]]; then
  check_deb "$release"
  # What a debug build lacks: fortified functions, immediate binding.
  if grep -q ' hardening-' <<<"$lint"; then fail "$release is not the hardened release build"; fi
  echo "deb: $release passed"
else
  echo "No zorvane_${version}_*.deb in $packages (scripts/package makes it): not checked"
fi

zip=$packages/zorvane-$version-win32.zip
if [[ ! -f "$zip" ]]; then
  echo "No $zip (scripts/package makes it): zip listing not checked"
  exit 0
fi
listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[[ "$listing" = "README.md THIRD-PARTY-NOTICES.txt Zorvane.exe zorvane-cli.exe " ]] ||
  fail "$zip holds: $listing"
unzip -q "$zip" -d "$work/zip"
cmp "$notices" "$work/zip/THIRD-PARTY-NOTICES.txt" || fail "the zip's notices are not packaging's"
for library in CLI11 nlohmann-json cpp-httplib libmosquitto OpenSSL winpthreads; do
  grep -q "^$library, " "$notices" || fail "the notices have no section for $library"
done
echo "zip: $(basename "$zip") passed"

msi=$packages/zorvane-$version-x86.msi
if [[ ! -f $msi ]]; then
  echo "No $msi (scripts/package makes it): not checked"
  exit 0
fi
command -v msiinfo >/dev/null || fail "msiinfo is missing: apt-get install msitools"
# table NAME: the rows of one table, tab-separated, without msiinfo's three header lines.
table() {
  msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4 | LC_ALL=C sort
}
# expect_rows NAME ROWS: the table holds exactly these rows (one per line, fields by tabs).
expect_rows() {
  local rows
  rows=$(table "$1")
  [[ $rows == "$(LC_ALL=C sort <<<"$2")" ]] || fail "the $1 table holds:"$'\n'"$rows"
}
property() {
  table Property | awk -F '\t' -v name="$1" '$1 == name { print $2 }'
}
t=$'\t'

# A 32-bit, per-machine package of this version under the product's one upgrade code.
msiinfo suminfo "$msi" | grep -qx 'Template: Intel;1033' || fail "not a 32-bit (Intel) package"
[[ $(property ProductName) == Zorvane ]] || fail "name: $(property ProductName)"
[[ $(property Manufacturer) == "The Zorvane Project" ]] ||
  fail "publisher: $(property Manufacturer)"
[[ $(property ProductVersion) == "$version" ]] || fail "version $(property ProductVersion)"
[[ $(property ALLUSERS) == 1 ]] || fail "not a per-machine package"
upgrade_code='{D4E74474-783F-4C7A-B040-DDDE8B4433C9}'
[[ $(property UpgradeCode) == "$upgrade_code" ]] ||
  fail "the upgrade code is $(property UpgradeCode): it must never change"

# The programs, the README and the notices in Program Files (x86)\Zorvane, the shortcut, the App
# Paths entry.
expect_rows Directory "INSTALLDIR${t}ProgramFilesFolder${t}Zorvane
ProgramFilesFolder${t}TARGETDIR${t}.
ProgramMenuFolder${t}TARGETDIR${t}.
TARGETDIR${t}${t}SourceDir"
files=$(table File | cut -f 3 | LC_ALL=C sort | tr '\n' ' ')
[[ $files == "README.md THIRD-PARTY-NOTICES.txt Zorvane.exe zorvane-cli.exe " ]] ||
  fail "the File table holds: $files"
[[ $(table Component | cut -f 3 | sort -u) == INSTALLDIR ]] || fail "$(table Component)"
[[ $(table Shortcut | cut -f 2,3,5) == "ProgramMenuFolder${t}Zorvane${t}[#Zorvane.exe]" ]] ||
  fail "the Shortcut table holds: $(table Shortcut)"
app_paths='SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\zorvane-cli.exe'
registry="2${t}${app_paths}${t}${t}[#zorvane_cli.exe]
2${t}${app_paths}${t}Path${t}[INSTALLDIR]"
[[ $(table Registry | cut -f 2-5) == "$(LC_ALL=C sort <<<"$registry")" ]] ||
  fail "the Registry table holds: $(table Registry)"

# Major upgrade: older and same versions (a change of the fourth part only, which Windows Installer
# does not compare) are removed before the install; a newer one stops it.
expect_rows Upgrade "${upgrade_code}${t}${t}${version}${t}${t}1${t}${t}WIX_UPGRADE_DETECTED
${upgrade_code}${t}${version}${t}${t}${t}256${t}${t}ZORVANE_SAME_VERSION_DETECTED
${upgrade_code}${t}${version}${t}${t}${t}2${t}${t}WIX_DOWNGRADE_DETECTED"
table LaunchCondition | grep -q "^NOT WIX_DOWNGRADE_DETECTED${t}" || fail "no downgrade check"
table InstallExecuteSequence | grep -q "^RemoveExistingProducts${t}" ||
  fail "RemoveExistingProducts is not scheduled"

# The files it holds are the zip's.
msiextract -C "$work/msi" "$msi" >/dev/null
for file in README.md THIRD-PARTY-NOTICES.txt Zorvane.exe zorvane-cli.exe; do
  found=$(find "$work/msi" -type f -name "$file")
  [[ -n $found ]] && cmp "$work/zip/$file" "$found" || fail "$msi holds another $file than the zip"
done
echo "msi: $(basename "$msi") passed"
