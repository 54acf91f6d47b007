# Sourced by the programs that drive the real window inside the X server xvfb-run gave them:
# `start_x_session <folder>` points the session's home and runtime folder there, keeps the web
# view off the accessibility and settings buses, and starts a window manager, waiting until it
# has taken the screen. Its process id is left in `wm_pid`, for the caller to end.
start_x_session() {
  export HOME=$1
  export XDG_RUNTIME_DIR=$1/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export NO_AT_BRIDGE=1
  export GDK_BACKEND=x11
  # No session bus here: settings the dialogs write stay in memory.
  export GSETTINGS_BACKEND=memory
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
}
