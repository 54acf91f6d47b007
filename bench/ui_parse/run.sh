#!/usr/bin/env bash
# Runs the UI parse benchmark in the UI workspace, where its packages resolve. Arguments go to
# the benchmark:   bench/ui_parse/run.sh [--rounds 200]
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../apps/tzor_studio/ui" && pwd)"
if [[ ! -d $ui/node_modules ]]; then
  echo "ui_parse: the UI's npm packages are not installed (scripts/setup runs npm ci)" >&2
  exit 1
fi
cd "$ui"
exec npm run --silent bench:parse -- "$@"
