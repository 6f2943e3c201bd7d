# What the station's Wine tests share: a bay on a COM port whose dosdevices link a test makes (a
# board plugged) and removes (pulled). Sourced; takes the COM port's number, a name for the test
# and the test's own arguments:
#
#   station_setup N NAME CLI.exe NATIVE_BIN WORK_DIR WINE_RUN [ARGS...]
#
# sets cli, native, work and wine_run from those, prefix, link (the COM port's dosdevices link),
# tmp (a folder removed at exit) and pids (processes stopped at exit), and defines fail, win_path,
# wait_for, plug, pull, received and finish_with.
#
# A board stays plugged until the test pulls it: the link goes first, then its simulator. A link
# left to a pseudo-terminal that has closed would come back to life when a test running beside
# this one gets the same /dev/pts number, and the station would write that test's controller.

source "$(dirname "${BASH_SOURCE[0]}")/test_folder.sh"

station_setup() {
  local com=$1 name=$2
  cli=$3 native=$4 work=$5
  shift 5
  wine_run=("$@")
  if [[ ! -x $native/zorvane-sim || ! -x $native/zorvane-cli ]]; then
    echo "No native zorvane-sim and zorvane-cli in $native: build the linux preset."
    exit 77
  fi
  prefix=${WINEPREFIX:-$(cd "$(dirname "$cli")/.." && pwd)/wineprefix}
  link=$prefix/dosdevices/com$com
  test_name=$name
  test_folder "$name"
  trap station_cleanup EXIT
}

# The link first: a board no longer plugged is never written.
station_cleanup() {
  rm -f "$link"
  test_folder_cleanup
}

fail() {
  echo "FAIL ($test_name): $*" >&2
  for stream in out err; do
    echo "station's std$stream:" >&2
    cat "$tmp/station.$stream" >&2 || true
  done
  if [[ -n ${log:-} ]]; then
    echo "the service's log:" >&2
    cat "$log" >&2 || true
  fi
  exit 1
}

# The Windows form of a Unix path: Wine's Z: drive is the Unix root.
win_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# wait_for FILE TEXT [COUNT]: until FILE has COUNT lines (default 1) that begin with TEXT.
wait_for() {
  for _ in $(seq 600); do
    (($(tr -d '\r' <"$1" | grep -c "^$2" || true) >= ${3:-1})) && return 0
    sleep 0.1
  done
  fail "no \"$2\" line in $(basename "$1")"
}

# plug NAME [FLAGS...]: a simulator that keeps what it is written (in $tmp/NAME.bin), with the
# simulator's FLAGS (--pace 38400, say), and the COM port linked to its pseudo-terminal.
plug() {
  "$native/zorvane-sim" --out "$tmp/$1.bin" "${@:2}" >"$tmp/$1.out" 2>"$tmp/$1.err" &
  plugged=$!
  pids+=("$plugged")
  local pty=
  for _ in $(seq 400); do
    pty=$(head -n 1 "$tmp/$1.out")
    [[ -n $pty ]] && break
    sleep 0.05
  done
  [[ -n $pty ]] || fail "the simulator announced no device"
  ln -sfn "$pty" "$link"
}

# pull: the board plugged last goes, its link first.
pull() {
  rm -f "$link"
  kill "$plugged" 2>/dev/null || true
  wait "$plugged" 2>/dev/null || true
}

# received NAME: waits (up to 20 s) until the simulator NAME has kept what it was written.
received() {
  for _ in $(seq 400); do
    [[ -e $tmp/$1.bin ]] && return 0
    sleep 0.05
  done
  fail "the controller $1 received no closing command"
}

# finish_with NAME: the station ($station) stops by itself (--count) once board NAME, plugged
# last, is written, and NAME received exactly the image ($tmp/image.bin).
finish_with() {
  local rc=0
  wait "$station" || rc=$?
  ((rc == 0)) || fail "the station ended with exit $rc after --count"
  pull
  received "$1"
  cmp "$tmp/image.bin" "$tmp/$1.bin" || fail "the board $1 received other bytes"
}
