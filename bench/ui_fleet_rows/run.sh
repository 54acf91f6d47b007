#!/usr/bin/env bash
# Runs the fleet rows benchmark in the UI workspace, where its packages (playwright-core, esbuild,
# react) resolve. Arguments go to the benchmark:
#   bench/ui_fleet_rows/run.sh [--seconds 20] [--sizes 64,256]
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../apps/tzor_studio/ui" && pwd)"
if [[ ! -d $ui/node_modules ]]; then
  echo "ui_fleet_rows: the UI's npm packages are not installed (scripts/setup runs npm ci)" >&2
  exit 1
fi
cd "$ui"
if (($#)); then
  exec npm run --silent bench:fleet-rows -- "$@"
fi
exec npm run --silent bench:fleet-rows
