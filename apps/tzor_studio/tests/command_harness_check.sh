#!/bin/sh
# The command harness answers each input line with one line, in order, with the exact texts.
set -eu
actual=$(printf '%s\n' \
  '{"cmd":"profile_camera_list_linux"}' \
  '{"cmd":"engine_star","args":{}}' \
  '{"cmd":"presenter_log_stage","args":{"detail":"x"}}' \
  'not json' | "$1")
expected='{"ok":true,"result":[]}
{"error":"Command engine_star not found","ok":false}
{"error":"invalid args `stage` for command `presenter_log_stage`: command presenter_log_stage missing required key stage","ok":false}
{"error":"expected ident at line 1 column 2","ok":false}'
if [ "$actual" != "$expected" ]; then
  printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"
  exit 1
fi
