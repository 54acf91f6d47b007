#!/usr/bin/env bash
# Drives the real program headless: it writes the start-up lines in order, starts, and ends
# with exit code 0 on SIGTERM.
set -euo pipefail
app=$1
scratch=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9 HOME=$scratch LOCALAPPDATA=$scratch NO_COLOR=1 "$app" --headless >"$scratch/out.txt" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  grep -q 'live ops bootstrap pending' "$scratch/out.txt" && break
  sleep 0.05
done
grep -q 'starting headless' "$scratch/out.txt" || { cat "$scratch/out.txt"; exit 1; }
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
