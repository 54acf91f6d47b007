#!/bin/sh
# The firmware commands through the command harness: an empty library's status, a git
# synchronisation from a local bare repository, the artifact list and an export, with the
# records' members in order and LOCALAPPDATA in a temp folder.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" LOCALAPPDATA="$scratch/appdata" NO_COLOR=1
export TZOR_API_BIND=127.0.0.1:0 TZOR_EXTERNAL_API_BIND=127.0.0.1:0 TZOR_UDP_BIND=127.0.0.1:0
export TZOR_LIVE_ECG_ENABLE=0 TZOR_DISCOVERY_BONJOUR=0 TZOR_DISCOVERY_UDP_PROBE=0
export TZOR_DISPLAY_PROBE_TARGET=127.0.0.1:9
mkdir -p "$HOME" "$scratch/out"
root="$LOCALAPPDATA/studio.tzor.desktop/firmware/core_eda"

git init -q --bare -b main "$scratch/origin.git"
git init -q -b main "$scratch/work"
cd "$scratch/work"
git config user.email t@example.test
git config user.name t
mkdir -p dist/core_eda
printf 'core image' > dist/core_eda/core_fw.bin
sha=$(sha256sum dist/core_eda/core_fw.bin | cut -c1-64)
printf '{"schema_version":1,"artifacts":[{"target":"core_eda","channel":"production","version":"1.2.0","commit":"9f8e7d","recommended":true,"published_at":"2024-01-01","bin_path":"dist/core_eda/core_fw.bin","sha256":"%s"}]}' "$sha" \
  > dist/core_eda/firmware_manifest.json
git add -A
git commit -q -m one
git push -q "$scratch/origin.git" main
cd "$scratch"

src='{"sourceType":"git","repoUrl":"file://'"$scratch"'/origin.git","repoBranch":"main","manifestPath":"","manifestUrl":""}'
out=$(printf '%s\n' \
  '{"cmd":"firmware_get_core_status","args":{}}' \
  '{"cmd":"firmware_sync_core_repo","args":{"source":'"$src"'}}' \
  '{"cmd":"firmware_list_core_artifacts","args":{}}' \
  '{"cmd":"firmware_export_core_to_folder","args":{"request":{"artifactId":"1.2.0_9f8e7d","targetFolder":"'"$scratch"'/out ","overwrite":false}}}' \
  | "$1" 2>"$scratch/stderr.txt")

line() { printf '%s\n' "$out" | sed -n "$1p"; }
fail() { echo "$1"; printf '%s\n' "$out"; cat "$scratch/stderr.txt"; exit 1; }

line 1 | grep -Eq '^\{"ok":true,"result":\{"rootDir":"[^"]+","repoDir":"[^"]+","indexPath":"[^"]+","exportHistoryPath":"[^"]+","repoReady":false,"artifactCount":0,"recommendedArtifactId":null,"lastSyncStatus":"never","lastSyncError":null,"lastSyncAtUnixS":null,"currentFailure":null,"libraryState":"empty","artifacts":\[\],"syncHistory":\[\],"exportHistory":\[\]\}\}$' ||
  fail "empty status"
line 2 | grep -q '"libraryState":"ready"' || fail "sync"
commit=$(git -C "$scratch/origin.git" rev-parse main)
line 2 | grep -q '"detail":"synced 1 approved core firmware artifacts","repoUrl":"file://'"$scratch"'/origin.git","repoBranch":"main","commit":"'"$commit"'"' ||
  fail "sync record"
line 3 | grep -Eq '^\{"ok":true,"result":\[\{"artifactId":"1\.2\.0_9f8e7d","target":"core_eda",.*"cached":true,"exported":false,"invalid":false,"invalidReason":null,' ||
  fail "artifact list"
line 4 | grep -q '"targetFolder":"'"$scratch"'/out","binPath":"'"$scratch"'/out/tzor_esp32.bin"' || fail "export"
[ "$(cat "$scratch/out/tzor_esp32.bin")" = "core image" ] || fail "exported image"
[ -f "$root/index.json" ] && [ -d "$root/repo/.git" ] || fail "library files"
[ "$(tail -c 1 "$root/index.json")" = "}" ] || fail "index ends without a line feed"
echo ok
