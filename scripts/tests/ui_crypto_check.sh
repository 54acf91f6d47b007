#!/usr/bin/env bash
# The UI's unit tests on a Node without a global `crypto` (Debian 12 ships Node 18): the marker
# and provisioning tests, which call crypto.subtle and crypto.getRandomValues, run with the global
# removed before vitest starts. Their setup must put the Web Crypto object back.
set -euo pipefail
# shellcheck source=scripts/tests/check_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"

ui=$repo/apps/tzor_studio/ui
if [[ ! -d $ui/node_modules/vitest ]]; then
  echo "UI packages are not installed (run scripts/setup); skipping"
  exit 77
fi
cat >"$scratch/drop-crypto.cjs" <<'JS'
delete globalThis.crypto;
if (typeof globalThis.crypto !== "undefined") throw new Error("the global crypto stayed");
JS
# The removal itself is checked first: a check that removes nothing proves nothing.
echo 'process.exit(typeof globalThis.crypto === "undefined" ? 0 : 1);' >"$scratch/probe.cjs"
check "the global crypto is removed" node --require "$scratch/drop-crypto.cjs" "$scratch/probe.cjs"
cd "$ui"
check "crypto-using unit tests pass without the global" \
  env NODE_OPTIONS="--require $scratch/drop-crypto.cjs" node scripts/run-tests.mjs vitest \
  src/tools/gateway-fleet/markers/send.test.ts src/tools/gateway-fleet/study/metadata.test.ts
finish
