#!/usr/bin/env bash
# Time from `scripts/run --headless` to the studio's first /health answer, with nothing to
# rebuild: the start a user waits for. Runs the start N times (default 5) on free loopback ports
# with a scratch data folder each time and prints each figure and the median.
#   bench/start_from_script/start_time.sh [N]
# Run it once after a build; the first start after a change measures the rebuild as well.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs=${1:-5}
pid=
scratch=
cleanup() {
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  [[ -z $scratch ]] || rm -rf "$scratch"
}
trap cleanup EXIT
figures=()
for ((i = 1; i <= runs; i++)); do
  read -r api external udp ecg < <(python3 -c '
import socket
socks = [socket.socket(socket.AF_INET, t) for t in
         (socket.SOCK_STREAM, socket.SOCK_STREAM, socket.SOCK_DGRAM, socket.SOCK_DGRAM)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))
')
  scratch="$(mktemp -d)"
  start=$(date +%s%N)
  TZOR_API_BIND=127.0.0.1:$api TZOR_EXTERNAL_API_BIND=127.0.0.1:$external \
    TZOR_UDP_BIND=127.0.0.1:$udp TZOR_LIVE_ECG_BIND=127.0.0.1:$ecg \
    LOCALAPPDATA=$scratch NO_COLOR=1 "$here/scripts/run" --headless >"$scratch/out.txt" 2>&1 &
  pid=$!
  until curl -fs -m 1 "http://127.0.0.1:$api/health" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { cat "$scratch/out.txt" >&2; exit 1; }
    sleep 0.01
  done
  ms=$((($(date +%s%N) - start) / 1000000))
  figures+=("$ms")
  echo "start $i: /health after $ms ms"
  cleanup
  pid='' scratch=''
done
median=$(printf '%s\n' "${figures[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
echo "median of $runs: $median ms"
