#!/usr/bin/env bash
# The live pages in the program's own window under Xvfb (1920 x 1080, with a window manager), the
# studio on loopback ports fed by fake_gateway, each page beside a bare page in the same run.
#   bench/ui_window/run.sh <window_bench driver> <fake_gateway> [--presenter 8,24,60]
#       [--fleet 64] [--warmup 10] [--seconds 30]
# `cmake --build build --target ui_window_bench` builds both programs and runs this with the
# defaults. One JSON line per measured page; see README.md.
set -euo pipefail
driver=$1
gateway=$2
shift 2
presenter=8,24,60
fleet=64
warmup=10
seconds=30
while (($#)); do
  case $1 in
    --presenter) presenter=$2 ;;
    --fleet) fleet=$2 ;;
    --warmup) warmup=$2 ;;
    --seconds) seconds=$2 ;;
    *) echo "ui_window: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done

if [[ -z ${TZOR_WINDOW_BENCH_IN_X:-} ]]; then
  export TZOR_WINDOW_BENCH_IN_X=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$driver" "$gateway" --presenter "$presenter" \
    --fleet "$fleet" --warmup "$warmup" --seconds "$seconds"
fi

scratch=$(mktemp -d)
wm_pid=
gateway_pid=
cleanup() {
  [[ -n $gateway_pid ]] && kill "$gateway_pid" 2>/dev/null || true
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  # The web view's helper processes may still be writing their storage folder for a moment.
  for _ in $(seq 1 40); do rm -rf "$scratch" 2>/dev/null && return 0; sleep 0.25; done
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../../apps/tzor_studio/tests/shell/smoke/x_session.sh"
start_x_session "$scratch/home"

free_port() {
  python3 -c "import socket; s = socket.socket(socket.AF_INET, socket.$1); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"
}

# One program start per measured size: its own data folder, ports and gateway.
run_one() {
  local kind=$1 devices=$2 udp ecg
  udp=$(free_port SOCK_DGRAM)
  ecg=$(free_port SOCK_DGRAM)
  export LOCALAPPDATA=$scratch/data-$kind-$devices
  mkdir -p "$LOCALAPPDATA"
  export TZOR_API_BIND=127.0.0.1:0 TZOR_EXTERNAL_API_BIND=127.0.0.1:0
  export TZOR_UDP_BIND=127.0.0.1:$udp TZOR_LIVE_ECG_BIND=127.0.0.1:$ecg
  export TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0 TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9
  # The fleet's gateway answers commands on 127.0.0.1 (its default ports), as the lab's does, so
  # the selected devices are routed to it; the presenter's devices only stream.
  local listen=()
  if [[ $kind == fleet ]]; then
    listen=(--listen 127.0.0.1)
    export TZOR_GATEWAY_BROADCAST_ADDR=127.0.0.1 TZOR_GATEWAY_DIRECT_ADDR=127.0.0.1
  fi
  "$gateway" "${listen[@]}" --target "127.0.0.1:$udp" --ecg-target "127.0.0.1:$ecg" \
    --devices "$devices" --duration-ms $(((warmup + seconds) * 2000 + 120000)) >/dev/null &
  gateway_pid=$!
  local rc=0
  "$driver" "$kind" "$devices" "$warmup" "$seconds" || rc=$?
  kill "$gateway_pid" 2>/dev/null || true
  wait "$gateway_pid" 2>/dev/null || true
  gateway_pid=
  return "$rc"
}

echo "# load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; warm-up ${warmup} s, ${seconds} s measured"
IFS=, read -ra sizes <<<"$presenter"
for n in "${sizes[@]}"; do if [[ -n $n ]]; then run_one presenter "$n"; fi; done
IFS=, read -ra sizes <<<"$fleet"
for n in "${sizes[@]}"; do if [[ -n $n ]]; then run_one fleet "$n"; fi; done
