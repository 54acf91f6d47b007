#!/usr/bin/env bash
# Runs the UI offline tools benchmark in the UI workspace, where its packages (playwright-core and
# esbuild) resolve. Arguments go to the benchmark:
#   bench/ui_offline_tools/run.sh [--rounds 5] [--entries 1000] [--polls 20]
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../apps/tzor_studio/ui" && pwd)"
if [[ ! -d $ui/node_modules ]]; then
  echo "ui_offline_tools: the UI's npm packages are not installed (scripts/setup runs npm ci)" >&2
  exit 1
fi
cd "$ui"
if (($#)); then
  exec npm run --silent bench:offline -- "$@"
fi
exec npm run --silent bench:offline
