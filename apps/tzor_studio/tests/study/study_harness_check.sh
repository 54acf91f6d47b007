#!/bin/sh
# The study and participant commands end to end through the program's setup: the roster from
# the desktop (audited in the running log store), the study defaults, a provisioning attempt,
# the report's refusal and a folder opened by a stub xdg-open found on PATH.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" LOCALAPPDATA="$scratch/appdata" NO_COLOR=1
export TZOR_API_BIND=127.0.0.1:0 TZOR_EXTERNAL_API_BIND=127.0.0.1:0 TZOR_UDP_BIND=127.0.0.1:0
export TZOR_LIVE_ECG_ENABLE=0 TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0
export TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9
mkdir -p "$HOME" "$scratch/bin" "$scratch/-folder"
cat >"$scratch/bin/xdg-open" <<STUB
#!/bin/sh
for a in "\$@"; do printf '%s\n' "\$a"; done >"$scratch/argv.tmp"
mv "$scratch/argv.tmp" "$scratch/argv.txt"
STUB
chmod +x "$scratch/bin/xdg-open"
export PATH="$scratch/bin:$PATH"

actual=$(printf '%s\n' \
  '{"cmd":"participants_action","args":{"input":{"op":"list"}}}' \
  '{"cmd":"participants_action","args":{"input":{"op":"List"}}}' \
  '{"cmd":"participants_action","args":{"input":{"op":"list","status":"Active"}}}' \
  '{"cmd":"participants_action","args":{"input":{"op":"create","participant_id":"P-01","display_name":"Ann","now_ms":100,"study_info":{"electrode_distance":"12"}}}}' \
  '{"cmd":"participants_action","args":{"input":{"op":"assign","participant_id":"P-01","assigned_device_id":7,"now_ms":200}}}' \
  '{"cmd":"save_study_info_defaults","args":{"defaultStudy":" PILOT ","defaultSession":"1","automaticWhenReady":true}}' \
  '{"cmd":"begin_study_provisioning","args":{"participantId":"P-01","deviceId":7,"metadata":["P-01","PILOT","1","","12"]}}' \
  '{"cmd":"export_participant_pdf","args":{"sessionId":"","deviceId":"7"}}' \
  '{"cmd":"open_path_in_explorer","args":{"path":"-folder"}}' \
  "{\"cmd\":\"open_path_in_explorer\",\"args\":{\"path\":\"$scratch/-folder\"}}" \
  | "$1" 2>"$scratch/stderr.txt")

line() { printf '%s\n' "$actual" | sed -n "$1p"; }
fail() { printf '%s\nactual:\n%s\n' "$1" "$actual"; cat "$scratch/stderr.txt"; exit 1; }

[ "$(line 1)" = '{"ok":true,"result":[]}' ] || fail "empty roster"
[ "$(line 2)" = '{"ok":false,"error":"400 Bad Request: unknown op \"List\"; expected one of create|update|delete|assign|unassign|reassign|set_status"}' ] ||
  fail "wrong-case op"
[ "$(line 3)" = '{"ok":false,"error":"invalid args `input` for command `participants_action`: unknown variant `Active`, expected one of `registered`, `upcoming`, `active`, `done`"}' ] ||
  fail "status word"
# The answer is the roster written in declared order, the new participant in it.
line 4 | grep -Eq '^\{"ok":true,"result":\[\{"participant_id":"P-01","participant_uid":"[^"]+","display_name":"Ann","status":"registered","assigned_device_id":null,"phase_status":"starting","created_ms":100,' ||
  fail "create"
line 5 | grep -q '"assigned_device_id":7,' || fail "assign"
line 6 | grep -Eq '^\{"ok":true,"result":\{"default_study":"PILOT","default_session":"1","revision":[0-9]+,"updated_ms":[0-9]+,"updated_by":"studio","automatic_when_ready":true\}\}$' ||
  fail "defaults"
line 7 | grep -Eq '^\{"ok":true,"result":\{"attemptId":"study-[0-9]+-[0-9a-f]{16}"\}\}$' ||
  fail "provisioning attempt"
[ "$(line 8)" = '{"ok":false,"error":"PDF filename failed validation [A-Za-z0-9_-]{1,64}: "}' ] ||
  fail "report refusal"
[ "$(line 9)" = '{"ok":false,"error":"not an existing absolute path: -folder"}' ] ||
  fail "relative path refused"
[ "$(line 10)" = '{"ok":true,"result":null}' ] || fail "open path"

# The opener got exactly one argument, a file:// URI, never read as an option.
i=0
while [ ! -f "$scratch/argv.txt" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
[ "$(cat "$scratch/argv.txt")" = "file://$scratch/-folder" ] || { echo "opener argv:"; cat "$scratch/argv.txt"; exit 1; }

# The desktop's roster changes leave the same activity entries as the API's.
grep -rq '"participant_rostered"' "$HOME/TZORStudioPresenterLogs" ||
  { echo "no roster entry in the activity log"; ls -R "$HOME/TZORStudioPresenterLogs"; exit 1; }
echo "study harness checks passed"
