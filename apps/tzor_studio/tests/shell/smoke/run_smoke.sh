#!/usr/bin/env bash
# Runs one smoke case of the real shell inside the X server xvfb-run gave us, with a window
# manager, in a scratch data folder. Usage: run_smoke.sh <studio_smoke binary> <case> [fake_gateway]
set -euo pipefail
driver=$1
case_name=$2
scratch=$(mktemp -d)
wm_pid=
cleanup() {
  if [[ -n $wm_pid ]]; then kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
  # The web view's helper processes end shortly after the program and may still be writing
  # their storage folder: a removal that races them is tried again, and never fails the case.
  for _ in $(seq 1 40); do
    rm -rf "$scratch" 2>/dev/null && return 0
    sleep 0.25
  done
  rm -rf "$scratch" || true
}
trap cleanup EXIT
export LOCALAPPDATA=$scratch
export TZOR_LAUNCHER_MODE=smoke-mode
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
start_x_session "$scratch"
if [[ $case_name == storage_restart ]]; then
  "$driver" storage_write
  "$driver" storage_read
elif [[ $case_name == shell_restart ]]; then
  # The program's own start: its listeners on loopback ports the system picks, nothing
  # announced or probed off this machine.
  export TZOR_API_BIND=127.0.0.1:0 TZOR_EXTERNAL_API_BIND=127.0.0.1:0
  export TZOR_UDP_BIND=127.0.0.1:0 TZOR_LIVE_ECG_BIND=127.0.0.1:0
  export TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0
  export TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9
  "$driver" shell_write
  "$driver" shell_read
elif [[ $case_name == live_tools ]]; then
  # Live operations on loopback ports, the fake gateway feeding the UDP bind.
  udp_port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  export TZOR_API_BIND=127.0.0.1:0 TZOR_EXTERNAL_API_BIND=127.0.0.1:0
  export TZOR_UDP_BIND=127.0.0.1:$udp_port TZOR_LIVE_ECG_BIND=127.0.0.1:0
  export TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0
  export TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9
  "$3" --target "127.0.0.1:$udp_port" --gateways 2 --devices 6 --duration-ms 120000 --no-live-ecg >/dev/null &
  gateway_pid=$!
  rc=0
  "$driver" live_tools || rc=$?
  kill "$gateway_pid" 2>/dev/null || true
  wait "$gateway_pid" 2>/dev/null || true
  exit "$rc"
elif [[ $case_name == study_send ]]; then
  # The program's own start, on loopback ports the system picks, as for shell_restart.
  export TZOR_API_BIND=127.0.0.1:0 TZOR_EXTERNAL_API_BIND=127.0.0.1:0
  export TZOR_UDP_BIND=127.0.0.1:0 TZOR_LIVE_ECG_BIND=127.0.0.1:0
  export TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0
  export TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9
  "$driver" study_send
elif [[ $case_name == gateway_fleet ]]; then
  # The program's own start on loopback ports, as for study_send, fed by fake_gateway.
  # Usage: run_smoke.sh <driver> gateway_fleet <fake_gateway>
  export TZOR_API_BIND=127.0.0.1:0 TZOR_EXTERNAL_API_BIND=127.0.0.1:0
  export TZOR_UDP_BIND=127.0.0.1:0 TZOR_LIVE_ECG_BIND=127.0.0.1:0
  export TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0
  export TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9
  export TZOR_SMOKE_FAKE_GATEWAY=$3
  "$driver" gateway_fleet
elif [[ $case_name == app_window ]]; then
  # The program itself, windowed: it opens its window layer, shows the main window, and ends
  # with 0 when the window manager closes that window.
  export TZOR_API_BIND=127.0.0.1:0 TZOR_EXTERNAL_API_BIND=127.0.0.1:0
  export TZOR_UDP_BIND=127.0.0.1:0 TZOR_LIVE_ECG_BIND=127.0.0.1:0
  export TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0
  export TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9
  "$driver" >"$scratch/app.txt" 2>&1 &
  app_pid=$!
  # Polled: a search walks the window tree and fails outright when a window it is reading goes
  # away meanwhile (BadWindow), which happens while the program maps its windows.
  shown=
  for _ in $(seq 1 480); do
    if xdotool search --onlyvisible --name '^TZOR Studio$' >/dev/null 2>&1; then shown=1; break; fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.25
  done
  if [[ -z $shown ]]; then
    echo "FAIL the main window did not show"; cat "$scratch/app.txt"; kill -KILL "$app_pid"; exit 1
  fi
  grep -q 'window_layer' "/proc/$app_pid/maps" || { echo "FAIL no window layer mapped"; exit 1; }
  echo "ok   main window shown by the window layer"
  wmctrl -F -c 'TZOR Studio'
  rc=0
  wait "$app_pid" || rc=$?
  [[ $rc -eq 0 ]] || { echo "FAIL exit code $rc"; cat "$scratch/app.txt"; exit 1; }
  echo "ok   closing the main window ends the program with 0"
elif [[ $case_name == offline_tools ]]; then
  # A removable card with one recording, the built worker, and a Downloads folder of its own.
  # Usage: run_smoke.sh <driver> offline_tools <worker> <kvdsynth>
  card=$scratch/media/u/CARD
  mkdir -p "$card" "$scratch/config" "$scratch/Downloads"
  "$4" --out "$card" --scenario core-min >/dev/null
  echo "/dev/sdz1 $card vfat rw,nosuid,nodev 0 0" >"$scratch/mounts"
  printf 'XDG_DOWNLOAD_DIR="%s"\n' "$scratch/Downloads" >"$scratch/config/user-dirs.dirs"
  export TZOR_MOUNTS_FILE=$scratch/mounts TZOR_REMOVABLE_MEDIA_DIRS=$scratch/media
  export TZOR_HYBRID_WORKER_BIN=$3 XDG_CONFIG_HOME=$scratch/config
  export TZOR_SMOKE_CARD=$card TZOR_SMOKE_DOWNLOADS=$scratch/Downloads
  "$driver" offline_tools
elif [[ $case_name == study_road ]]; then
  # The study road: the program's own start on loopback ports, the fake gateway on a loopback
  # address of the case's own (the studio's gateway broadcast and direct-link settings point
  # at it), a removable card with one recording, a Downloads folder, and no worker setting.
  # Usage: run_smoke.sh <driver> study_road <fake_gateway> <kvdsynth> <ui folder>
  export TZOR_EXTERNAL_API_BIND=127.0.0.1:0
  export TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0
  export TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9
  export TZOR_GATEWAY_BROADCAST_ADDR=127.61.0.1 TZOR_GATEWAY_DIRECT_ADDR=127.61.0.1
  unset TZOR_HYBRID_WORKER_BIN HYBRID_WORKER_BIN
  card=$scratch/media/u/CARD
  mkdir -p "$card" "$scratch/config" "$scratch/Downloads"
  "$4" --out "$card" --scenario core-min >/dev/null
  echo "/dev/sdz1 $card vfat rw,nosuid,nodev 0 0" >"$scratch/mounts"
  printf 'XDG_DOWNLOAD_DIR="%s"\n' "$scratch/Downloads" >"$scratch/config/user-dirs.dirs"
  export TZOR_MOUNTS_FILE=$scratch/mounts TZOR_REMOVABLE_MEDIA_DIRS=$scratch/media
  export XDG_CONFIG_HOME=$scratch/config
  export TZOR_SMOKE_CARD=$card TZOR_SMOKE_DOWNLOADS=$scratch/Downloads
  # The gateway is this script's child, so it ends with the case however the driver ends; what it
  # receives is echoed into a file the driver reads.
  read -r udp_port ecg_port < <(python3 -c '
import socket
socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))
')
  export TZOR_UDP_BIND=127.0.0.1:$udp_port TZOR_LIVE_ECG_BIND=127.0.0.1:$ecg_port
  export TZOR_SMOKE_GATEWAY_LOG=$scratch/gateway.jsonl
  "$3" --listen "$TZOR_GATEWAY_BROADCAST_ADDR" --devices 5 --target "$TZOR_UDP_BIND" \
    --ecg-target "$TZOR_LIVE_ECG_BIND" --power-port 0 --echo --duration-ms 900000 \
    >"$TZOR_SMOKE_GATEWAY_LOG" 2>"$scratch/gateway.err" &
  gateway_pid=$!
  for _ in $(seq 1 100); do
    grep -q '"listening":1' "$TZOR_SMOKE_GATEWAY_LOG" 2>/dev/null && break
    kill -0 "$gateway_pid" 2>/dev/null || break
    sleep 0.05
  done
  export TZOR_SMOKE_UI=$5 TZOR_SMOKE_DIR=$(cd "$(dirname "$0")" && pwd)
  rc=0
  "$driver" study_road || rc=$?
  kill "$gateway_pid" 2>/dev/null || true
  wait "$gateway_pid" 2>/dev/null || true
  [[ $rc -eq 0 ]] || { echo "gateway stderr:"; cat "$scratch/gateway.err"; }
  exit "$rc"
else
  "$driver" "$case_name"
fi
