# What the Wine tests that start processes share: a folder of their own in $work, removed at exit
# once the processes whose ids they keep in the array pids are stopped. Sourced.

# test_folder NAME: tmp, a new folder in $work, and pids, empty; both cleaned up at exit.
test_folder() {
  mkdir -p "$work"
  tmp=$(mktemp -d "$work/$1.XXXXXX")
  pids=()
  trap test_folder_cleanup EXIT
}

test_folder_cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
