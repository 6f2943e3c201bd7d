# What the Wine tests that run a station as a service share. Sourced after station_lib.sh and
# station_setup:
#
#   service_setup NAME
#
# sets name and log (the service's log, beside the report in $tmp), and stops and deletes the
# service at exit: it is registered in the prefix that every Wine test shares, and would start at
# its next boot. Defines wait_log.

service_setup() {
  export WINEPREFIX=$prefix # sc and reg too, which have no folder to find it beside
  name=$1
  log=$tmp/$name.log
  trap service_cleanup EXIT
}

service_cleanup() {
  "${wine_run[@]}" sc stop "$name" >/dev/null 2>&1 || true
  "${wine_run[@]}" sc delete "$name" >/dev/null 2>&1 || true
  station_cleanup
}

# wait_log TEXT [COUNT]: until the log has COUNT lines (default 1) that hold TEXT.
wait_log() {
  for _ in $(seq 600); do
    (($(tr -d '\r' 2>/dev/null <"$log" | grep -cF "$1" || true) >= ${2:-1})) && return 0
    sleep 0.1
  done
  fail "no \"$1\" line in the service's log"
}
