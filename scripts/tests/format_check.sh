#!/usr/bin/env bash
# Fails when a tracked source file differs from the tree's format: `cpp` checks the C++ against
# .clang-format, `ui` the web UI against its Prettier settings. Prints the files that differ and the
# command that formats them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mode=${1:?usage: format_check.sh cpp|ui}
cd "$root"
case $mode in
  cpp)
    command -v clang-format >/dev/null || { echo "SKIP: clang-format is not installed (scripts/setup test)"; exit 77; }
    mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc' '*.c')
    # One run over every file: each misformatted line is reported as "<file>:<line>:<col>: error".
    mapfile -t bad < <(clang-format --dry-run --Werror "${files[@]}" 2>&1 |
      sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error.*/\1/p' | sort -u)
    if ((${#bad[@]})); then
      printf 'not formatted: %s\n' "${bad[@]}"
      echo "format them with: clang-format -i <file>"
      exit 1
    fi
    echo "${#files[@]} C++ files formatted"
    ;;
  ui)
    ui=apps/tzor_studio/ui
    [[ -x $ui/node_modules/.bin/prettier ]] || { echo "SKIP: the UI's npm packages are not installed (scripts/setup)"; exit 77; }
    cd "$ui"
    if ! out=$(node_modules/.bin/prettier --list-different . 2>&1); then
      [[ -n $out ]] && printf 'not formatted: %s\n' $out
      echo "format them with: (cd $ui && npm run format)"
      exit 1
    fi
    echo "UI sources formatted"
    ;;
  *) echo "unknown mode: $mode" >&2; exit 2 ;;
esac
