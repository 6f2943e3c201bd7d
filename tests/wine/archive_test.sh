#!/usr/bin/env bash
# zorvane-cli.exe archive under Wine: the Windows build has no archive, and says so with a usage
# error (exit 1) before it reaches for any broker or database.
#
#   archive_test.sh CLI.exe WINE_RUN [ARGS...]
set -euo pipefail

cli=$1
shift
wine_run=("$@")

set +e
err=$("${wine_run[@]}" "$cli" archive --mqtt mqtt://127.0.0.1:1 --db "host=127.0.0.1" 2>&1 >/dev/null)
code=$?
set -e
if [[ $code -ne 1 ]]; then
  echo "FAIL (archive): exit $code, not 1: $err" >&2
  exit 1
fi
if ! grep -qF "has no archive" <<<"$err"; then
  echo "FAIL (archive): no word of the missing archive: $err" >&2
  exit 1
fi
echo "archive: refused with exit 1"
