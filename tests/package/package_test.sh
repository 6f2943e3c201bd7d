#!/usr/bin/env bash
# package_test.sh BUILD_DIR PACKAGES_DIR VERSION
# Makes the Debian package from BUILD_DIR, lints it, unpacks it into a temporary root and uses what
# it holds: the programs, the samples, the man pages, the changelog and the bash completion. The
# release package in PACKAGES_DIR, when scripts/package has made one, gets the same checks and must
# come from the hardened release build. Then checks the listing of the Windows zip there.
set -euo pipefail
export LC_ALL=C # one sort order for the listings compared below
build=$1 packages=$2 version=$3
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
[[ "$listing" = "README.md Zorvane.exe zorvane-cli.exe " ]] || fail "$zip holds: $listing"
echo "zip: $(basename "$zip") passed"
