#!/usr/bin/env bash
# Runs the UI foundation benchmark in the UI workspace, where its packages (playwright-core, ws,
# esbuild) and the fake engine resolve. Arguments go to the benchmark:
#   bench/ui_foundation/run.sh [--seconds 30] [--rates 1000,5000,20000]
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../apps/tzor_studio/ui" && pwd)"
if [[ ! -d $ui/node_modules ]]; then
  echo "ui_foundation: the UI's npm packages are not installed (scripts/setup runs npm ci)" >&2
  exit 1
fi
cd "$ui"
if (($#)); then
  exec npm run --silent bench:foundation -- "$@"
fi
exec npm run --silent bench:foundation
