#!/bin/sh
# The gateway commands end to end: the command harness (the program's setup, live operations
# started, the real dispatcher) against the fake_gateway program listening on a loopback address
# of its own. The command line is redacted in the answer and in command.jsonl while the gateway
# receives it whole; the power port gets the authenticated datagram alone, then the legacy line;
# the device time reaches the gateway through the external API's real port; the host name is set.
set -eu
harness=$1
gateway=$2
scratch=$(mktemp -d)
gw_pid=
trap '[ -n "$gw_pid" ] && kill "$gw_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
export HOME="$scratch/home" LOCALAPPDATA="$scratch/appdata" NO_COLOR=1
export TZOR_API_BIND=127.0.0.1:0 TZOR_EXTERNAL_API_BIND=127.0.0.1:0 TZOR_UDP_BIND=127.0.0.1:0
export TZOR_LIVE_ECG_ENABLE=0 TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0
export TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9
addr=127.22.2.1
export TZOR_GATEWAY_BROADCAST_ADDR=$addr
# Test secrets only, given to both sides through the same settings.
export TZOR_GATEWAY_CONTROL_KEY=0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0
export TZOR_GATEWAY_OFF_WORD=harness_off_wrd
mkdir -p "$HOME"

"$gateway" --listen "$addr" --script status --duration-ms 6000 >"$scratch/gateway.out" &
gw_pid=$!
i=0
until grep -q '"listening":1' "$scratch/gateway.out" 2>/dev/null; do
  i=$((i + 1))
  [ "$i" -lt 100 ] || { echo "fake gateway did not start"; exit 1; }
  sleep 0.05
done

line='GWCORE1 SEND SINGLE 12 0 215355424A4543545F49443D3431'
actual=$(printf '%s\n' \
  "{\"cmd\":\"send_gateway_command\",\"args\":{\"line\":\"$line\",\"waitTimeoutMs\":3000}}" \
  '{"cmd":"power_off_gateway","args":{"gwId":7}}' \
  '{"cmd":"power_off_gateway_legacy","args":{"gwId":7}}' \
  '{"cmd":"device_time_set","args":{"deviceId":7,"request":{"epoch":1700000000,"tz_offset_minutes":60,"confirm":true}}}' \
  '{"cmd":"set_local_network_config","args":{"patch":{"apiHostname":"Lab-PC.local"}}}' \
  | "$harness" 2>"$scratch/stderr.txt")
# The time goes through the external API on the port it really bound (not 18080), to the gateway.
time_answer=$(printf '%s\n' "$actual" | sed -n 4p)
printf '%s\n' "$time_answer" | grep -Eq '^\{"ok":true,"result":\{"ok":true,"command":"[^"]+","device_id":7,"epoch":1700000000,"epoch_ms":1700000000000,"tz_offset_minutes":60,"tz_offset_15min":4,.*"ts_ms":[0-9]+\}\}$' ||
  { echo "device_time_set: $time_answer"; cat "$scratch/stderr.txt"; exit 1; }
host_answer=$(printf '%s\n' "$actual" | sed -n 5p)
printf '%s\n' "$host_answer" | grep -q '"api_hostname":"lab-pc"' ||
  { echo "set_local_network_config: $host_answer"; exit 1; }
actual=$(printf '%s\n' "$actual" | sed -n 1,3p)
label="network:$addr"
# The gateway's three statuses for the relayed command: submitted, the device's ack, its result.
status() {
  printf '{"command_len":14,"controller_id":"%s","kind":"gateway_core_command_status","message":"%s","phase":"%s","request_id":1,%s"status":"%s","target_device_id":12,"target_group_id":0,"target_mode":"single"}' \
    "$label" "$1" "$2" "$3" "$4"
}
sub=$(status "gateway 1 accepted command for device 12" submitted "" sent)
ack=$(status "core transport ACK from device 12: accepted" ack '"source_device_id":12,' accepted)
res=$(status "core command result from device 12: ok (OK !SUBJECT_ID=41)" result '"source_device_id":12,' ok)
expected="{\"ok\":true,\"result\":{\"controller_id\":\"$label\",\"line\":\"GWCORE1 SEND SINGLE 12 0 <SUBJECT_ID_REDACTED>\",\"response_count\":3,\"responses\":[$sub,$ack,$res],\"status_count\":3,\"statuses\":[$sub,$ack,$res],\"transport\":\"network_udp\"}}
{\"ok\":true,\"result\":null}
{\"ok\":true,\"result\":null}"
if [ "$actual" != "$expected" ]; then
  printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"
  cat "$scratch/stderr.txt"
  exit 1
fi
wait "$gw_pid"
gw_pid=
report=$(grep '"address"' "$scratch/gateway.out")
time_line=$(printf '%s\n' "$report" | grep -o '"bytes":"GWCORE1 SEND SINGLE 7 0 [0-9A-F]*"' || true)
[ -n "$time_line" ] || { printf 'no time line in the gateway report:\n%s\n' "$report"; exit 1; }
report=$(printf '%s\n' "$report" | sed 's/,{"bytes":"GWCORE1 SEND SINGLE 7 0 [0-9A-F]*","t_ms":[0-9.]*}//')
want="{\"address\":\"$addr\",\"received\":{\"commands\":[{\"bytes\":\"$line\",\"t_ms\":0.0}],\"power\":[{\"binary\":true,\"gw_id\":7,\"len\":25,\"tag_ok\":true,\"word_ok\":false},{\"binary\":false,\"gw_id\":7,\"len\":28,\"tag_ok\":false,\"word_ok\":true}]}}"
[ "$report" = "$want" ] || { printf 'gateway report:\n%s\nwanted:\n%s\n' "$report" "$want"; exit 1; }

# The command log holds the redacted line only; no file of the run holds the payload or a secret.
logs="$HOME/TZORStudioPresenterLogs"
grep -q '"command":"send_gateway_command:GWCORE1 SEND SINGLE 12 0 <SUBJECT_ID_REDACTED>"' \
  "$logs/command.jsonl" || { echo "command.jsonl:"; cat "$logs/command.jsonl"; exit 1; }
grep -q '"command":"power_off","gw_id":"7"' "$logs/command.jsonl" ||
  { echo "command.jsonl:"; cat "$logs/command.jsonl"; exit 1; }
for secret in 215355424A4543545F49443D3431 '!SUBJECT_ID=41' "$TZOR_GATEWAY_CONTROL_KEY" \
  "$TZOR_GATEWAY_OFF_WORD"; do
  if grep -rqF -- "$secret" "$HOME" "$LOCALAPPDATA" "$scratch/stderr.txt"; then
    echo "found $secret in:"; grep -rlF -- "$secret" "$HOME" "$LOCALAPPDATA" "$scratch/stderr.txt"
    exit 1
  fi
done
echo ok
