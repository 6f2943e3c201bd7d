#!/usr/bin/env bash
# zorvane-cli.exe under Wine against the native zorvane-sim on a pseudo-terminal mapped to a COM port.
#
#   cli_write_test.sh CASE CLI.exe SIM WORK_DIR WINE_RUN [ARGS...]
#
# CASE is one of
#   program, firmware  the image arrives byte for byte and the write ends "...Done", exit 0
#   two-ports          one write to COM2 and COM3 at once (a child process each): both receive it
#   silent             a controller that never acknowledges: "Writing...Error" one read timeout
#                      (2 s) after block 0, exit 5 (timed by the write's own trace, which leaves
#                      out Wine's start: several seconds under emulation)
#   no-port            COM5 with nothing behind it: "Cannot open COM port", exit 4
#   settings           speed and stop bits are set; flow control stays
#   network            through rfc2217:// to ser2net on 127.0.0.1, in front of the simulator: an
#                      image full of 0xFF bytes arrives byte for byte
#   unicode-names      an image, a trace, a report and a unit named beyond ASCII: pack, the
#                      write, its trace and its report use exactly those names, and no others
# Exits 77 (CTest: skipped) when the native simulator has not been built, or ser2net is missing.
set -euo pipefail

# Wine hands the arguments to Windows in the locale's character set: UTF-8, whatever this shell
# was given, so that names beyond ASCII arrive as they were written.
export LC_ALL=C.UTF-8

case_name=$1 cli=$2 sim=$3 work=$4
shift 4
wine_run=("$@")

if [[ ! -x $sim ]]; then
  echo "No native zorvane-sim at $sim: build the linux preset, or set ZORVANE_NATIVE_BIN."
  exit 77
fi

mkdir -p "$work"
tmp=$(mktemp -d "$work/$case_name.XXXXXX")
sim_pids=()
server_pids=()
cleanup() {
  for pid in "${sim_pids[@]}" "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*" >&2
  exit 1
}

# The Windows form of a Unix path: Wine's Z: drive is the Unix root.
win_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# pack KIND SIZE IMAGE [OCTAL]: an image of KIND around SIZE random bytes (or SIZE bytes of the
# one value OCTAL), made by the Windows CLI itself.
pack() {
  if [[ -n ${4-} ]]; then
    head -c "$2" /dev/zero | tr '\0' "\\$4" >"$tmp/content.bin"
  else
    head -c "$2" /dev/urandom >"$tmp/content.bin"
  fi
  "${wine_run[@]}" "$cli" pack "--$1" "$(win_path "$tmp/content.bin")" \
    -o "$(win_path "$3")" >/dev/null || fail "pack --$1 failed"
  [[ -s $3 ]] || fail "pack --$1 wrote no image"
}

# start_sim NAME ARGS...: a simulator in the background; sets pty (its first stdout line).
start_sim() {
  local name=$1 pid
  shift
  # Made here, not by the background shell's redirection, so the first look cannot miss it.
  : >"$tmp/$name.out"
  "$sim" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  pid=$!
  sim_pids+=("$pid")
  for _ in $(seq 400); do
    pty=$(head -n 1 "$tmp/$name.out")
    [[ -n $pty ]] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "the simulator announced no device: $(cat "$tmp/$name.err")"
}

# start_ser2net DEVICE: ser2net with an rfc2217 accepter on a free port of 127.0.0.1 in front of
# DEVICE; sets port once it listens.
start_ser2net() {
  local free='import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
  port=$(python3 -c "$free")
  cat >"$tmp/ser2net.yaml" <<EOF
connection: &plc
  accepter: telnet(rfc2217),tcp,127.0.0.1,$port
  connector: serialdev,$1,38400n81,local
  options:
    chardelay: false
EOF
  /usr/sbin/ser2net -n -d -c "$tmp/ser2net.yaml" >"$tmp/ser2net.log" 2>&1 &
  server_pids+=("$!")
  local listening
  listening=$(printf '0100007F:%04X 00000000:0000 0A' "$port")
  for _ in $(seq 400); do
    grep -q "$listening" /proc/net/tcp && return 0
    sleep 0.05
  done
  fail "ser2net does not listen: $(cat "$tmp/ser2net.log")"
}

# write_image MAPPING IMAGE PORT...: one write; sets rc, last (the last stdout line), elapsed_ms.
# With $trace set, the write records its wire trace there.
write_image() {
  local mapping=$1 image=$2 start end out
  shift 2
  local ports=()
  for port in "$@"; do
    ports+=(--port "$port")
  done
  if [[ -n ${trace:-} ]]; then
    ports+=(--trace "$(win_path "$trace")")
  fi
  start=$(date +%s%N)
  set +e
  out=$(ZORVANE_WINE_COM=$mapping "${wine_run[@]}" "$cli" write --quiet "${ports[@]}" \
    "$(win_path "$image")" 2>"$tmp/cli.err")
  rc=$?
  set -e
  end=$(date +%s%N)
  elapsed_ms=$(((end - start) / 1000000))
  last=$(printf '%s\n' "$out" | tail -n 1 | tr -d '\r')
  echo "write ${ports[*]}: exit $rc after $elapsed_ms ms, last line \"$last\""
}

expect_outcome() {
  [[ $rc -eq $1 && $last == "$2" ]] ||
    fail "expected exit $1 and \"$2\"; stderr: $(cat "$tmp/cli.err")"
}

# Every simulator's exit after --once, within a few seconds.
wait_sims() {
  for pid in "${sim_pids[@]}"; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    local status=0
    wait "$pid" || status=$?
    [[ $status -eq 0 ]] || fail "a simulator ended with $status: $(cat "$tmp"/*.err)"
  done
  sim_pids=()
}

case $case_name in
  program | firmware)
    # Several blocks, the last one partly filled.
    size=$([[ $case_name == program ]] && echo 1000 || echo 3000)
    pack "$case_name" "$size" "$tmp/image.bin"
    start_sim sim --out "$tmp/received.bin" --once
    write_image "2=$pty" "$tmp/image.bin" COM2
    done_text=$([[ $case_name == program ]] && echo "Writing...Done" || echo "Updating firmware...Done")
    expect_outcome 0 "$done_text"
    wait_sims
    cmp "$tmp/image.bin" "$tmp/received.bin" || fail "the controller received other bytes"
    ;;
  two-ports)
    pack program 3000 "$tmp/image.bin"
    start_sim sim2 --out "$tmp/received2.bin" --once
    pty2=$pty
    start_sim sim3 --out "$tmp/received3.bin" --once
    write_image "2=$pty2 3=$pty" "$tmp/image.bin" COM2 COM3
    [[ $rc -eq 0 ]] || fail "expected exit 0; stdout ended \"$last\"; stderr: $(cat "$tmp/cli.err")"
    wait_sims
    cmp "$tmp/image.bin" "$tmp/received2.bin" || fail "COM2's controller received other bytes"
    cmp "$tmp/image.bin" "$tmp/received3.bin" || fail "COM3's controller received other bytes"
    ;;
  silent)
    pack program 1000 "$tmp/image.bin"
    start_sim sim --no-ack
    trace=$tmp/trace.txt
    write_image "2=$pty" "$tmp/image.bin" COM2
    expect_outcome 5 "Writing...Error"
    # One read timeout, not one per block nor the 10 s bound on an acknowledgement: from the
    # port's opening to its closing, by the trace's microsecond stamps.
    span_ms=$(awk '$2 == "open" { opened = $1 }
                   $2 == "close" { closed = $1 }
                   END { if (opened != "" && closed != "") print int((closed - opened) / 1000) }' \
      "$trace")
    [[ -n $span_ms ]] || fail "no open and close in the trace: $(cat "$trace")"
    ((elapsed_ms >= 1900)) || fail "ended after $elapsed_ms ms, before the 2000 ms read timeout"
    ((span_ms >= 1900 && span_ms < 6000)) || fail "the port was open $span_ms ms, not about 2 s"
    [[ $(grep -c ' write ' "$trace") -eq 1 ]] || fail "more than block 0 was sent: $(cat "$trace")"
    echo "port open for $span_ms ms"
    ;;
  no-port)
    pack program 100 "$tmp/image.bin"
    write_image "5=" "$tmp/image.bin" COM5
    expect_outcome 4 "Cannot open COM port"
    ;;
  settings)
    pack program 100 "$tmp/image.bin"
    # A port left by another program at 9600 baud with 2 stop bits, hardware and XON/XOFF flow
    # control (a Linux pseudo-terminal keeps no parity and always 8 data bits, so those two cannot
    # be shown here). Nobody answers: the write ends after one read timeout.
    python3 - "$(win_path "$tmp/image.bin")" "${wine_run[@]}" "$cli" <<'PY' || fail "settings"
import os, pty, subprocess, sys, termios

image, command = sys.argv[1], sys.argv[2:]
master, slave = pty.openpty()
iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(slave)
termios.tcsetattr(slave, termios.TCSANOW,
                  [iflag | termios.IXON | termios.IXOFF, oflag,
                   cflag | termios.CSTOPB | termios.CRTSCTS, lflag, termios.B9600, termios.B9600, cc])
env = dict(os.environ, ZORVANE_WINE_COM="3=" + os.ttyname(slave))
run = subprocess.run(command + ["write", "--quiet", "--port", "COM3", image], env=env,
                     capture_output=True, text=True)
iflag, _, cflag, _, ispeed, ospeed, _ = termios.tcgetattr(slave)
print("write --port COM3: exit", run.returncode, run.stderr.strip())
checks = {
    "exit 5 (no acknowledgement)": run.returncode == 5,
    "38400 baud": ispeed == termios.B38400 and ospeed == termios.B38400,
    "1 stop bit": not cflag & termios.CSTOPB,
    "hardware flow control kept": bool(cflag & termios.CRTSCTS),
    "XON/XOFF flow control kept": iflag & (termios.IXON | termios.IXOFF) == termios.IXON | termios.IXOFF,
}
for what, ok in checks.items():
    print(("ok   " if ok else "FAIL ") + what)
sys.exit(0 if all(checks.values()) else 1)
PY
    ;;
  network)
    if [[ ! -x /usr/sbin/ser2net ]]; then
      echo "No ser2net: install the Debian package ser2net."
      exit 77
    fi
    pack firmware 3000 "$tmp/image.bin" 377
    start_sim sim --out "$tmp/received.bin" --once
    start_ser2net "$pty"
    write_image "" "$tmp/image.bin" "rfc2217://127.0.0.1:$port"
    expect_outcome 0 "Updating firmware...Done"
    wait_sims
    cmp "$tmp/image.bin" "$tmp/received.bin" || fail "the controller received other bytes"
    ;;
  unicode-names)
    image_name=bild-Größe-日本.bin trace_name=trace-Größe-日本.txt
    report_name=report-Größe-日本.jsonl unit=Einheit-Größe-日本
    pack program 1000 "$tmp/$image_name"
    start_sim sim --out "$tmp/received.bin" --once
    set +e
    ZORVANE_WINE_COM="2=$pty" "${wine_run[@]}" "$cli" write --quiet --port COM2 \
      --trace "$(win_path "$tmp/$trace_name")" --report "$(win_path "$tmp/$report_name")" \
      --unit "$unit" "$(win_path "$tmp/$image_name")" >"$tmp/cli.out" 2>"$tmp/cli.err"
    rc=$?
    set -e
    last=$(tail -n 1 "$tmp/cli.out" | tr -d '\r')
    expect_outcome 0 "Writing...Done"
    wait_sims
    cmp "$tmp/$image_name" "$tmp/received.bin" || fail "the controller received other bytes"
    # Exactly the names asked for, and nothing under a garbled one.
    expected=$(printf '%s\n' "$image_name" "$trace_name" "$report_name" received.bin | sort)
    found=$(find "$tmp" -maxdepth 1 -type f ! -name content.bin ! -name '*.out' ! -name '*.err' \
      -printf '%f\n' | sort)
    [[ $found == "$expected" ]] || fail "files made: $found"
    grep -q ' open COM2 ' "$tmp/$trace_name" || fail "no open line in the trace"
    if [[ $(wc -l <"$tmp/$report_name") -ne 1 ]] ||
      ! grep -q '"status":"Writing...Done"' "$tmp/$report_name" ||
      ! grep -qF "$image_name\"," "$tmp/$report_name" ||
      ! grep -qF "\"unit\":\"$unit\",\"device\":null,\"id\":\"" "$tmp/$report_name"; then
      # A pseudo-terminal behind COM2 is no USB adapter.
      fail "not one record of this write, image and unit: $(cat "$tmp/$report_name")"
    fi
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "ok"
