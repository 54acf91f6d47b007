#!/bin/sh
# hybrid_preprocess through the command harness with --events and the scripted stand-in worker:
# the progress events come first, one line each, then the command's answer line.
set -eu
harness=$1
worker=$2
scratch=$(mktemp -d /tmp/tzor-hybrid-harness-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" LOCALAPPDATA="$scratch/appdata" NO_COLOR=1
export TZOR_API_BIND=127.0.0.1:0 TZOR_EXTERNAL_API_BIND=127.0.0.1:0 TZOR_UDP_BIND=127.0.0.1:0
export TZOR_LIVE_ECG_ENABLE=0 TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0
export TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9
mkdir -p "$HOME" "$scratch/card/s" "$scratch/out"
printf x >"$scratch/card/s/rec_20240301_101500.kvd"
cat >"$scratch/script.json" <<JSON
{"steps":[{"stderr":"[tzor-progress] stage=decode status=start\n"},
 {"stdout":"{\"session_id\":\"s\",\"session_dir\":\"d\",\"manifest_path\":\"m\",\"cache_status\":\"miss\",\"stages_completed\":[],\"artifacts\":{}}"}]}
JSON
export TZOR_FAKE_WORKER_SCRIPT="$scratch/script.json"
request='{"cmd":"hybrid_preprocess","args":{"workerPath":"'"$worker"'","progressRunId":"h1","input":{"session_data_path":"'"$scratch/card"'","output_dir":"'"$scratch/out"'","feature_profiles":[],"force":false}}}'
actual=$(printf '%s\n' "$request" '{"cmd":"hybrid_get_progress","args":{"runId":"nope"}}' |
  "$harness" --events 2>"$scratch/stderr.txt")
fail() { printf '%s\nactual:\n%s\n' "$1" "$actual"; cat "$scratch/stderr.txt"; exit 1; }
lines=$(printf '%s\n' "$actual" | wc -l)
[ "$lines" -ge 8 ] || fail "too few lines"
printf '%s\n' "$actual" | head -n 1 | grep -q '^{"event":"hybrid-preprocess-progress","payload":{"runId":"h1","rawLine":"\[tzor-progress\] stage=hybrid_preprocess status=start"' ||
  fail "first line is not the prepare start event"
printf '%s\n' "$actual" | grep -q '"rawLine":"\[tzor-progress\] stage=decode status=start"' || fail "worker line not forwarded"
answer=$(printf '%s\n' "$actual" | tail -n 2 | head -n 1)
printf '%s\n' "$answer" | grep -q '^{"ok":true,"result":{"session_id":"s","session_dir":"d",' || fail "preprocess answer"
printf '%s\n' "$answer" | grep -q '"processing_mode":"research_bundle"' || fail "mode not overwritten"
before=$(printf '%s\n' "$actual" | tail -n 3 | head -n 1)
printf '%s\n' "$before" | grep -q '"rawLine":"\[tzor-progress\] status=complete"' || fail "terminal event not last before the answer"
[ "$(printf '%s\n' "$actual" | tail -n 1)" = '{"ok":true,"result":null}' ] || fail "unknown run id"
