#!/usr/bin/env bash
# Runs the presenter benchmark in the UI workspace, where its packages (playwright-core, esbuild)
# resolve. Arguments go to the benchmark:
#   bench/ui_presenter/run.sh [--only hrv|frames] [--seconds 60] [--warmup 10] [--devices 8,24,60]
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../apps/tzor_studio/ui" && pwd)"
if [[ ! -d $ui/node_modules ]]; then
  echo "ui_presenter: the UI's npm packages are not installed (scripts/setup runs npm ci)" >&2
  exit 1
fi
cd "$ui"
exec node scripts/bench-presenter.mjs "$@"
