#!/usr/bin/env bash
# Studio discovery against the real multicast DNS daemon, inside a private network namespace
# of this test's own (loopback only): its own D-Bus system bus on a socket in a scratch folder,
# avahi-daemon on lo, and the real headless studio. The probe and a unicast DNS query for the
# record's SRV and TXT go to 127.0.0.1. Exit 77 (skipped) where no namespace can be made.
set -euo pipefail
app=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
for tool in unshare avahi-daemon dbus-daemon python3 ip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
if [[ -z ${TZOR_IN_DISCOVERY_NS:-} ]]; then
  if [[ $(id -u) -eq 0 ]]; then ns=(unshare -n -m); else ns=(unshare -r -n -m); fi
  "${ns[@]}" true 2>/dev/null || skip "no private network namespace here (${ns[*]})"
  exec "${ns[@]}" env TZOR_IN_DISCOVERY_NS=1 "$0" "$@"
fi

scratch=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  sleep 0.2
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

ip link set lo up
ip link set lo multicast on
# A private /run: the daemon's pid file never meets a host daemon's.
mount -t tmpfs tmpfs /run
mkdir -p /run/avahi-daemon

cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$scratch/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$scratch/bus.conf" --nofork --nopidfile >"$scratch/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$scratch/bus
for _ in $(seq 1 100); do [[ -S $scratch/bus ]] && break; sleep 0.05; done

cat >"$scratch/avahi.conf" <<CONF
[server]
allow-interfaces=lo
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
publish-addresses=yes
CONF
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$scratch/avahi.conf" \
  >"$scratch/avahi.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q "Server startup complete" "$scratch/avahi.log" && break; sleep 0.05; done
grep -q "Server startup complete" "$scratch/avahi.log" || { cat "$scratch/avahi.log"; exit 1; }

# Starts the studio with the external API on $1 and checks the probe and the record name port
# $2 ("bound": the port the studio says it listens on there).
check() {
  local bind=$1 port=$2 log=$scratch/studio-$3.log
  HOME=$scratch LOCALAPPDATA=$scratch NO_COLOR=1 TZOR_LIVE_ECG_ENABLE=0 \
    TZOR_EXTERNAL_API_BIND=$bind \
    TZOR_DISCOVERY_BONJOUR=1 TZOR_DISCOVERY_UDP_PROBE=1 TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9 \
    "$app" --headless >"$log" 2>&1 &
  local studio=$!
  pids+=($studio)
  if [[ $port == bound ]]; then
    for _ in $(seq 1 200); do grep -q "api server listening on ${bind%:*}:" "$log" && break; sleep 0.05; done
    port=$(sed -n "s/.*api server listening on ${bind%:*}:\([0-9]*\).*/\1/p" "$log" | head -1)
    [[ -n $port && $port != 0 ]] || { echo "no listening line for $bind"; cat "$log"; exit 1; }
  fi
  # The instance is the host name the studio resolved for outside applications.
  local up="studio.discovery: mDNS publisher up (_tzor-studio._tcp port=$port name="
  for _ in $(seq 1 200); do grep -qF "$up" "$log" && break; sleep 0.05; done
  local name
  name=$(sed -n "s/.*port=$port name=\(.*\))$/\1/p" "$log" | head -1)
  [[ -n $name ]] || { echo "no publisher line with port $port"; cat "$log"; exit 1; }
  if ! python3 "$here/discovery_query.py" "$name" "$port"; then
    echo "--- studio"; cat "$log"; echo "--- avahi"; cat "$scratch/avahi.log"
    exit 1
  fi
  kill -TERM "$studio"
  wait "$studio" || { echo "the studio did not stop cleanly"; cat "$log"; exit 1; }
}

check 0.0.0.0:18080 18080 default
# A bind to port 0 listens on a port of the system's choosing: that one is announced.
check 0.0.0.0:0 bound any-port
echo "discovery namespace check passed"
