#!/bin/sh
# The command harness runs the program's setup on the in-memory shell and answers each input
# line with one line, in order, with the exact texts; a record's members keep their order.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" LOCALAPPDATA="$scratch/appdata" NO_COLOR=1
export TZOR_API_BIND=127.0.0.1:0 TZOR_EXTERNAL_API_BIND=127.0.0.1:0 TZOR_UDP_BIND=127.0.0.1:0
export TZOR_LIVE_ECG_ENABLE=0 TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0
export TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9
mkdir -p "$HOME"
actual=$(printf '%s\n' \
  '{"cmd":"profile_camera_list_linux"}' \
  '{"cmd":"engine_star","args":{}}' \
  '{"cmd":"presenter_log_stage","args":{"detail":"x"}}' \
  'not json' \
  '{"cmd":"timer_window_hide"}' \
  '{"cmd":"timer_window_set_fullscreen","args":{"fullscreen":"true"}}' \
  '{"cmd":"timer_window_open"}' \
  '{"cmd":"presenter_window_toggle_fullscreen"}' \
  '{"cmd":"presenter_window_set_fullscreen","args":{"fullscreen":false}}' \
  '{"cmd":"log_settings_tail","args":{"kind":"debug","n":1}}' \
  '{"cmd":"log_record_event","args":{"kind":"api","event":{"b":1,"a":[]}}}' \
  '{"cmd":"dialog_pick_file","args":{"filters":[["CSV",["csv"]]]}}' \
  '{"cmd":"log_settings_pick"}' \
  | "$1" 2>"$scratch/stderr.txt")
expected='{"ok":true,"result":[]}
{"ok":false,"error":"Command engine_star not found"}
{"ok":false,"error":"invalid args `stage` for command `presenter_log_stage`: command presenter_log_stage missing required key stage"}
{"ok":false,"error":"expected ident at line 1 column 2"}
{"ok":true,"result":null}
{"ok":false,"error":"invalid args `fullscreen` for command `timer_window_set_fullscreen`: invalid type: string \"true\", expected a boolean"}
{"ok":true,"result":{"created":true}}
{"ok":true,"result":{"fullscreen":true}}
{"ok":true,"result":{"fullscreen":false}}
{"ok":false,"error":"unknown kind: debug"}
{"ok":true,"result":null}
{"ok":true,"result":null}
{"ok":false,"error":"no folder selected"}'
if [ "$actual" != "$expected" ]; then
  printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"
  cat "$scratch/stderr.txt"
  exit 1
fi

# The engine record: twelve members in order, the stream route, the listener's address (the
# port it was given for its bind to port 0).
engine=$(printf '%s\n' '{"cmd":"engine_get_connection_info","args":{"addr":"ignored"}}' | "$1" 2>/dev/null)
pattern='^\{"ok":true,"result":\{"status":"running","running":true,"addr":"127\.0\.0\.1:([1-9][0-9]*)","healthUrl":"http://127\.0\.0\.1:\1/health","wsUrl":"ws://127\.0\.0\.1:\1/v1/stream","token":null,"pid":[0-9]+,"storeRoot":"[^"]*/engine_store","logPath":"[^"]*startup-crash\.log","binaryPath":"[^"]+","lastError":null,"startedAtUnixS":[0-9]+\}\}$'
printf '%s\n' "$engine" | grep -Eq "$pattern" || { echo "engine record: $engine"; exit 1; }

# The internal listener failing makes the record report it.
# The pause lets the server task fail before the command is read.
stopped=$({ sleep 1; printf '%s\n' '{"cmd":"engine_start"}'; } | TZOR_API_BIND=not-an-address "$1" 2>/dev/null)
printf '%s\n' "$stopped" | grep -Eq '"status":"stopped","running":false,"addr":"not-an-address".*"lastError":"[^"]+"' ||
  { echo "engine record with a failed listener: $stopped"; exit 1; }

# The log folder: eight files, two folders, the banner first, the recorded line kept at exit.
logs="$HOME/TZORStudioPresenterLogs"
for f in activity command error participant questionnaire api diagnostics debug; do
  [ -f "$logs/$f.jsonl" ] || { echo "missing $f.jsonl"; ls -la "$logs"; exit 1; }
done
[ -d "$logs/participants" ] && [ -d "$logs/sessions" ] || { echo "missing folders"; exit 1; }
head -n 1 "$logs/diagnostics.jsonl" | grep -q '"kind":"diagnostics.startup"' ||
  { echo "no banner first"; cat "$logs/diagnostics.jsonl"; exit 1; }
grep -q '"category":"api","event":{"a":\[\],"b":1}' "$logs/api.jsonl" ||
  { echo "the recorded line was lost at exit"; cat "$logs/api.jsonl"; exit 1; }

# Live operations end to end: the session row, the activity entry, an alias across a restart.
live=$(printf '%s\n' \
  '{"cmd":"start_session_with_event","args":{"name":""}}' \
  '{"cmd":"set_device_alias","args":{"deviceId":7,"alias":" Lab A "}}' \
  '{"cmd":"stop_session"}' \
  | "$1" 2>/dev/null)
[ "$live" = '{"ok":true,"result":null}
{"ok":true,"result":null}
{"ok":true,"result":null}' ] || { echo "live commands: $live"; exit 1; }
grep -q '"action":"session_start","session_id":"1"' "$logs/activity.jsonl" ||
  { echo "no session_start entry"; cat "$logs/activity.jsonl"; exit 1; }
again=$(printf '%s\n' '{"cmd":"get_device_aliases"}' '{"cmd":"get_snapshot"}' | "$1" 2>/dev/null)
printf '%s\n' "$again" | head -n 1 | grep -qx '{"ok":true,"result":{"7":"Lab A"}}' ||
  { echo "alias after a restart: $again"; exit 1; }
printf '%s\n' "$again" | tail -n 1 | grep -q '^{"ok":true,"result":{"session":{"id":1,' ||
  { echo "snapshot after a restart: $again"; exit 1; }

# Without the HTTP module beside the program, the requests that need it say so; the rest of the
# program works. A hard link keeps the program's own folder out of the lookup.
alone="$scratch/alone"
mkdir -p "$alone"
ln "$1" "$alone/harness" 2>/dev/null || cp "$1" "$alone/harness"
why="the HTTP module could not be loaded: $alone/libtzor_studio_http.so: cannot open shared object file: No such file or directory"
bitbucket='{"sourceType":"bitbucket_downloads","repoUrl":"","repoBranch":"","manifestPath":"","manifestUrl":"https://downloads.example.test/m.json"}'
missing=$(printf '%s\n' \
  '{"cmd":"timer_get_state"}' \
  '{"cmd":"firmware_validate_core_repo_source","args":{"source":'"$bitbucket"'}}' \
  '{"cmd":"get_device_aliases"}' \
  | "$alone/harness" 2>/dev/null)
expected="{\"ok\":false,\"error\":\"failed to build HTTP client: $why\"}
{\"ok\":false,\"error\":\"failed creating HTTP client: $why\"}
{\"ok\":true,\"result\":{\"7\":\"Lab A\"}}"
[ "$missing" = "$expected" ] ||
  { printf 'without the HTTP module:\nexpected:\n%s\nactual:\n%s\n' "$expected" "$missing"; exit 1; }
