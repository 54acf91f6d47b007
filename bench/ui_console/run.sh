#!/usr/bin/env bash
# Runs the Live Console benchmark in the UI workspace, where its packages (playwright-core, ws,
# esbuild) and the fake engine resolve. Arguments go to the benchmark:
#   bench/ui_console/run.sh [--seconds 30] [--rates 500,2000] [--windows 12,60] [--traffic-seconds 60] [--only charts|decimate|traffic]
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../apps/tzor_studio/ui" && pwd)"
if [[ ! -d $ui/node_modules ]]; then
  echo "ui_console: the UI's npm packages are not installed (scripts/setup runs npm ci)" >&2
  exit 1
fi
if [[ ! -f $ui/dist/index.html ]]; then
  echo "ui_console: build the UI first (npm run build, or scripts/build)" >&2
  exit 1
fi
cd "$ui"
if (($#)); then
  exec npm run --silent bench:console -- "$@"
fi
exec npm run --silent bench:console
