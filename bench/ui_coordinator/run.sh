#!/usr/bin/env bash
# Runs the coordinator benchmark in the UI workspace (built pages in ui/dist, its npm packages).
#   bench/ui_coordinator/run.sh [--seconds 60] [--devices 64]
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../apps/tzor_studio/ui" && pwd)"
if [[ ! -d $ui/node_modules ]]; then
  echo "ui_coordinator: the UI's npm packages are not installed (scripts/setup runs npm ci)" >&2
  exit 1
fi
[[ -f $ui/dist/coordinator.html ]] || (cd "$ui" && npm run --silent build)
cd "$ui"
exec npm run --silent bench:coordinator -- "$@"
