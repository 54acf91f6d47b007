#!/usr/bin/env bash
# Runs the sanitizer builds' link-time link (its command line in the arguments) and fails it
# when the link-time optimizer reports a one-definition-rule clash (-Wodr).
# g++ 12 also reports the frame of an inline coroutine that two translation units use as a clash:
# the frame's fields are named after each unit's own temporaries. A report about such a frame
# (a type named <mangled function>.Frame) is left out of the output and does not fail the link.
set -uo pipefail
err="$(mktemp)"
trap 'rm -f "$err"' EXIT
"$@" 2>"$err"
rc=$?
clash='violates the C\+\+ One Definition Rule'
frame='struct [^ ]*_Z[[:alnum:]_]+\.Frame'
# A report is its warning line and the source and note lines after it.
awk -v clash="$clash" -v frame="$frame" '
  $0 ~ clash { skip = ($0 ~ frame); if (!skip) print; next }
  skip && ($0 ~ /: note: / || $0 ~ /^ *[0-9]* *\| /) { next }
  { skip = 0; print }
' "$err" >&2
if ((rc == 0)) && grep -E "$clash" "$err" | grep -qvE "$frame"; then
  echo "odr_link: one-definition-rule clash above" >&2
  rc=1
fi
exit "$rc"
