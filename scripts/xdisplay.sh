# Sourced by the scripts that drive the real window: a virtual 1280x800 X display of their own and
# a small window manager (openbox), which gives the keyboard focus back to the main window when a
# dialog closes, as a desktop does. The caller sets work (a temporary folder, removed at the end)
# and app (the program's pid, once started); XDG folders point into work, so that the window
# keeps no settings of the user's.
xvfb="" wm="" app="${app:-}"

stop_display() {
  for pid in $app $wm $xvfb; do kill "$pid" 2>/dev/null || true; done
  for pid in $app $wm $xvfb; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

start_display() {  # the caller's name, for its messages
  trap stop_display EXIT
  # Xvfb picks a free display itself and writes its number.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "$1: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$work/display")" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"
  chmod 700 "$work"
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  sleep 1
}

# The id of the program's visible window whose title matches $1, waited for.
window_named() {
  local w=""
  for _ in $(seq 100); do
    w=$(xdotool search --pid "$app" --onlyvisible --name "$1" 2>/dev/null | tail -n1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
