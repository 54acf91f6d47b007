#!/usr/bin/env bash
# scripts/demo as a user runs it, on free loopback ports so that it runs beside other tests and
# beside a studio already running: it lists the fake gateway's five devices and leaves nothing
# running. With one of its ports taken it says so and stops, instead of showing what another
# program answers there. Usage: demo_check.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build=$1
py=${TZOR_PYTHON3:-python3}
scratch="$(mktemp -d)"
holder=
cleanup() {
  if [[ -n $holder ]]; then kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Two TCP and two UDP ports, held together while chosen so that they differ.
read -r api external udp ecg < <("$py" -c '
import socket
socks = [socket.socket(socket.AF_INET, t) for t in
         (socket.SOCK_STREAM, socket.SOCK_STREAM, socket.SOCK_DGRAM, socket.SOCK_DGRAM)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))
for s in socks: s.close()
')
export TZOR_API_BIND=127.0.0.1:$api TZOR_EXTERNAL_API_BIND=127.0.0.1:$external
export TZOR_UDP_BIND=127.0.0.1:$udp TZOR_LIVE_ECG_BIND=127.0.0.1:$ecg
export TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0
export TZOR_BUILD_DIR=$build TZOR_DEMO_NO_BUILD=1

failures=0
check() {
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
nothing_listens_on() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
udp_port_is_free() {
  "$py" -c 'import socket,sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(("127.0.0.1", int(sys.argv[1])))' "$1"
}

rc=0
"$here/scripts/demo" >"$scratch/demo.txt" 2>&1 || rc=$?
check "the demo ends with 0 (got $rc)" test "$rc" -eq 0
check "five devices are listed" grep -qx 'demo: 5 devices listed' "$scratch/demo.txt"
check "the device list is printed pretty" grep -qE '^ +"device_id": 5,?$' "$scratch/demo.txt"
check "the studio was stopped" grep -qx 'demo: the studio stopped' "$scratch/demo.txt"
check "nothing is left on the API port" nothing_listens_on "$api"
check "nothing is left on the ingest port" udp_port_is_free "$udp"
if ((failures)); then cat "$scratch/demo.txt"; exit 1; fi

# Another program on the API port, as when a studio already runs on the default ports.
"$py" -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
print("ready", flush=True)
time.sleep(120)
' "$api" >"$scratch/holder.txt" &
holder=$!
for _ in $(seq 1 100); do
  grep -q ready "$scratch/holder.txt" && break
  sleep 0.05
done
rc=0
"$here/scripts/demo" >"$scratch/taken.txt" 2>&1 || rc=$?
check "a taken port fails the demo (got $rc)" test "$rc" -ne 0
check "the taken port is named as the reason" \
  grep -q 'a port the studio needs is in use' "$scratch/taken.txt"
check "no device list is printed" bash -c "! grep -q 'devices listed' '$scratch/taken.txt'"
check "the studio it started is stopped" udp_port_is_free "$udp"
if ((failures)); then cat "$scratch/taken.txt"; exit 1; fi
echo "demo ok"
