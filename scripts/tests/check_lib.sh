# shellcheck shell=bash
# Shared by the script checks: a scratch tree removed at exit, named checks that count failures,
# and a copy of one of our scripts placed where it finds stand-ins beside it.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
failures=0

# check <what> <command...>: runs the command, reports what failed.
check() {
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

# has_word <word> <file>: the file holds the word between spaces or line ends.
has_word() { [[ " $(tr '\n' ' ' <"$2") " == *" $1 "* ]]; }
lacks_word() { ! has_word "$@"; }

# copy_script <name> <tree>: scripts/<name> copied to <tree>/scripts/<name>.
copy_script() {
  mkdir -p "$2/scripts"
  cp "$repo/scripts/$1" "$2/scripts/$1"
}

# stub <dir> <name> <body>: an executable <dir>/<name> running the shell body.
stub() {
  mkdir -p "$1"
  printf '#!/usr/bin/env bash\n%s\n' "$3" >"$1/$2"
  chmod +x "$1/$2"
}

finish() {
  if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}
