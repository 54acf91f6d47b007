#!/usr/bin/env bash
# Runs the Gateway Fleet benchmark in the UI workspace, where its packages (playwright-core and
# esbuild) resolve. Arguments go to the benchmark:
#   bench/ui_gateway_fleet/run.sh [--seconds 60] [--rounds 20]
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../apps/tzor_studio/ui" && pwd)"
if [[ ! -d $ui/node_modules ]]; then
  echo "ui_gateway_fleet: the UI's npm packages are not installed (scripts/setup runs npm ci)" >&2
  exit 1
fi
cd "$ui"
if (($#)); then
  exec npm run --silent bench:gateway-fleet -- "$@"
fi
exec npm run --silent bench:gateway-fleet
