#!/usr/bin/env bash
# Runs the UI load benchmark: this tree's built pages beside a reference build of another commit
# (default: main), both built here. Arguments go to the benchmark:
#   bench/ui_load/run.sh [--ref COMMIT] [--runs 20]
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../apps/tzor_studio/ui" && pwd)"
if [[ ! -d $ui/node_modules ]]; then
  echo "ui_load: the UI's npm packages are not installed (scripts/setup runs npm ci)" >&2
  exit 1
fi
ref=main
args=()
while (($#)); do
  if [[ $1 == --ref ]]; then ref=$2; shift 2; else args+=("$1"); shift; fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The reference pages, built from the commit's own UI sources with this tree's packages.
repo=$(git -C "$ui" rev-parse --show-toplevel)
git -C "$repo" archive "$ref" apps/tzor_studio/ui | tar -x -C "$scratch"
refui="$scratch/apps/tzor_studio/ui"
ln -s "$ui/node_modules" "$refui/node_modules"
(cd "$refui" && npx vite build --logLevel error)
(cd "$ui" && npx vite build --logLevel error)
cd "$ui"
exec npm run --silent bench:load -- --reference "$refui/dist" "${args[@]}"
