#!/usr/bin/env bash
# Drives the real program headless: it writes the start-up lines in order, starts, and ends
# with exit code 0 on SIGTERM, without loading the window layer.
set -euo pipefail
app=$1
scratch=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
# Ports the system picks and no discovery: parallel tests never meet on a fixed port.
TZOR_API_BIND=127.0.0.1:0 TZOR_EXTERNAL_API_BIND=127.0.0.1:0 TZOR_UDP_BIND=127.0.0.1:0 \
  TZOR_LIVE_ECG_BIND=127.0.0.1:0 TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0 \
  TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9 HOME=$scratch LOCALAPPDATA=$scratch NO_COLOR=1 \
  "$app" --headless >"$scratch/out.txt" 2>&1 &
pid=$!
# Started once both API listeners are up.
for _ in $(seq 1 400); do
  [[ $(grep -c 'api server listening' "$scratch/out.txt") -ge 2 ]] && break
  sleep 0.05
done
[[ $(grep -c 'api server listening' "$scratch/out.txt") -ge 2 ]] || {
  echo "the API listeners did not start"; cat "$scratch/out.txt"; exit 1; }
grep -q 'starting headless' "$scratch/out.txt" || { cat "$scratch/out.txt"; exit 1; }
# A headless start never loads the window layer or the GUI libraries under it; one that made
# no HTTP exchange has not opened the HTTP module (libcurl, its TLS libraries), and with mDNS
# switched off the mDNS module (avahi, D-Bus) stays closed too.
not_loaded='window_layer|libgtk|libwebkit|tzor_studio_http|libcurl|libssl|tzor_studio_mdns|libavahi|libdbus'
if grep -E "$not_loaded" "/proc/$pid/maps" >/dev/null; then
  echo "the headless program mapped libraries it does not need at start:"
  grep -oE "[^ ]*($not_loaded)[^ ]*" "/proc/$pid/maps" | sort -u
  exit 1
fi
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[[ $rc -eq 0 ]] || { echo "exit code $rc"; cat "$scratch/out.txt"; exit 1; }
dir=$(dirname "$app")
actual=$(sed -E 's/^[0-9]+ pid=[0-9]+ //' "$scratch/TZOR Studio/logs/startup-crash.log")
expected="startup begin
build marker version=0.1.0 normalization=disabled
startup exe=$app
startup cwd=$dir
tracing initialized
sidecar state initialized"
if [[ $actual != "$expected" ]]; then
  printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"
  exit 1
fi

# Without its modules beside it the program still starts; mDNS switched on says why it cannot
# publish. A hard link keeps the program's own folder out of the lookup.
mkdir "$scratch/alone" "$scratch/home2"
ln "$app" "$scratch/alone/app" 2>/dev/null || cp "$app" "$scratch/alone/app"
TZOR_API_BIND=127.0.0.1:0 TZOR_EXTERNAL_API_BIND=127.0.0.1:0 TZOR_UDP_BIND=127.0.0.1:0 \
  TZOR_LIVE_ECG_BIND=127.0.0.1:0 TZOR_DISCOVERY_BONJOUR=1 TZOR_DISCOVERY_UDP_PROBE=0 \
  TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9 HOME=$scratch/home2 LOCALAPPDATA=$scratch/home2 NO_COLOR=1 \
  "$scratch/alone/app" --headless >"$scratch/alone.txt" 2>&1 &
pid=$!
why="studio.discovery: mDNS daemon init failed: the mDNS module could not be loaded: $scratch/alone/libtzor_studio_mdns.so: cannot open shared object file: No such file or directory"
for _ in $(seq 1 400); do
  [[ $(grep -c 'api server listening' "$scratch/alone.txt") -ge 2 ]] &&
    grep -qF "$why" "$scratch/alone.txt" && break
  sleep 0.05
done
grep -qF "$why" "$scratch/alone.txt" || { echo "no line saying why mDNS is off:"; cat "$scratch/alone.txt"; exit 1; }
[[ $(grep -c 'api server listening' "$scratch/alone.txt") -ge 2 ]] ||
  { echo "the program without its modules did not start"; cat "$scratch/alone.txt"; exit 1; }
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[[ $rc -eq 0 ]] || { echo "exit code $rc without the modules"; cat "$scratch/alone.txt"; exit 1; }
