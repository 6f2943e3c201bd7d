# shellcheck shell=bash
# What the GUI test and scripts/gui share: an X display, a Wine prefix for Zorvane.exe, the
# simulated controller on COM2, and screenshots. Sourced, not run; the caller sets
#   GUI_PREFIX    the Wine prefix (made on first use)
#   GUI_WINE_RUN  cmake/wine-run
#   GUI_DRIVER    tests/gui driver .exe (only for gui_drive and gui_screenshot)
# and calls gui_cleanup on exit. Everything started here is stopped by its process id.

GUI_XVFB_PID=
GUI_SIM_PID=
GUI_APP_PID=
GUI_SIM_PTY=
GUI_DESKTOP_SIZE=${GUI_DESKTOP_SIZE:-640x480}

gui_log() {
  printf '%s\n' "$*" >&2
}

# Uses $DISPLAY when it answers and GUI_XVFB is not 1; otherwise starts Xvfb on a free display.
gui_start_display() {
  if [[ ${GUI_XVFB:-0} != 1 && -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  GUI_XVFB_PID=$!
  local number
  read -r -t 20 number <"$fifo" || true
  rm -f "$fifo"
  if [[ -z $number ]]; then
    gui_log "Xvfb did not start"
    return 1
  fi
  export DISPLAY=:$number
}

# The prefix runs every program in a virtual desktop, so that Wine itself draws window frames and
# captions (there is no window manager under Xvfb), and it gets the Marlett font that draws the
# caption buttons.
gui_prepare_prefix() {
  "$GUI_WINE_RUN" --prefix "$GUI_PREFIX" cmd /c exit >/dev/null 2>&1 || true
  local marker=$GUI_PREFIX/.zorvane-gui-$GUI_DESKTOP_SIZE
  if [[ ! -e $marker ]]; then
    "$GUI_WINE_RUN" --prefix "$GUI_PREFIX" reg add 'HKCU\Software\Wine\Explorer' \
      /v Desktop /d Zorvane /f >/dev/null 2>&1
    "$GUI_WINE_RUN" --prefix "$GUI_PREFIX" reg add 'HKCU\Software\Wine\Explorer\Desktops' \
      /v Zorvane /d "$GUI_DESKTOP_SIZE" /f >/dev/null 2>&1
    if [[ -e /usr/share/wine/fonts/marlett.ttf ]]; then
      cp /usr/share/wine/fonts/marlett.ttf "$GUI_PREFIX/drive_c/windows/Fonts/"
    fi
    rm -f "$GUI_PREFIX"/.zorvane-gui-*
    touch "$marker"
  fi
}

# gui_start_sim SIM [ARGS...]: starts the simulator; the program started next finds it on COM2.
gui_start_sim() {
  local sim=$1
  shift
  local out
  out=$(mktemp)
  "$sim" "$@" >"$out" 2>&1 &
  GUI_SIM_PID=$!
  local waited=0
  GUI_SIM_PTY=
  while [[ -z $GUI_SIM_PTY && $waited -lt 400 ]]; do
    GUI_SIM_PTY=$(head -n 1 "$out" 2>/dev/null)
    [[ -n $GUI_SIM_PTY ]] || {
      sleep 0.05
      waited=$((waited + 1))
    }
  done
  rm -f "$out"
  if [[ -z $GUI_SIM_PTY ]]; then
    gui_log "the simulator did not start"
    return 1
  fi
}

gui_stop_sim() {
  if [[ -n $GUI_SIM_PID ]]; then
    kill "$GUI_SIM_PID" 2>/dev/null || true
    wait "$GUI_SIM_PID" 2>/dev/null || true
    GUI_SIM_PID=
  fi
}

# gui_start_app EXE LOG: runs the program in the background, with COM2 leading to the simulator
# and nothing behind COM5.
gui_start_app() {
  ZORVANE_WINE_COM="2=$GUI_SIM_PTY 5=" "$GUI_WINE_RUN" --prefix "$GUI_PREFIX" "$1" >"$2" 2>&1 &
  GUI_APP_PID=$!
}

# Waits for the program to end and returns its exit code.
gui_wait_app() {
  local code=0
  wait "$GUI_APP_PID" || code=$?
  GUI_APP_PID=
  return "$code"
}

# The driver's output without the CR of Windows line ends.
gui_drive() {
  local code=0
  "$GUI_WINE_RUN" --prefix "$GUI_PREFIX" "$GUI_DRIVER" "$@" | tr -d '\r' || code=$?
  return "$code"
}

# gui_screenshot FILE: the main dialog, frame and caption included, as a PNG.
gui_screenshot() {
  local rect left top right bottom
  rect=$(gui_drive rect) || return 1
  read -r _ left top right bottom <<<"$rect"
  sleep 0.3
  # The virtual desktop's window sits at the root window's origin.
  import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$1"
}

gui_cleanup() {
  if [[ -n $GUI_APP_PID ]]; then
    kill "$GUI_APP_PID" 2>/dev/null || true
    wait "$GUI_APP_PID" 2>/dev/null || true
  fi
  gui_stop_sim
  # The prefix's server and the desktop process were started for this prefix by this session.
  if [[ -n ${GUI_PREFIX:-} && -d $GUI_PREFIX ]]; then
    WINEPREFIX=$GUI_PREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
  fi
  gui_stop_display
}

gui_stop_display() {
  if [[ -n $GUI_XVFB_PID ]]; then
    kill "$GUI_XVFB_PID" 2>/dev/null || true
    wait "$GUI_XVFB_PID" 2>/dev/null || true
    GUI_XVFB_PID=
  fi
}
