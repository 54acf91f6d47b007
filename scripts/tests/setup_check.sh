#!/usr/bin/env bash
# scripts/setup's profiles, run against stand-ins for dpkg-query and apt-get: the run profile
# asks for nothing that only the tests or the benchmarks use, the test and bench profiles add
# theirs, and a machine that has everything installs nothing and prints nothing.
# Stand-ins are written as single-quoted shell bodies.
# shellcheck disable=SC2016
set -euo pipefail
# shellcheck source=scripts/tests/check_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"

tree=$scratch/tree
copy_script setup "$tree"
bin=$scratch/bin
: >"$scratch/installed"
# Only the packages named in $scratch/installed are there.
stub "$bin" dpkg-query '
rc=0
for a in "$@"; do
  [[ $a == -* ]] && continue
  if grep -qx -- "$a" "'"$scratch"'/installed"; then echo "$a install ok installed"
  else echo "dpkg-query: no packages found matching $a" >&2; rc=1; fi
done
exit $rc'
stub "$bin" apt-get 'echo "$*" >>"'"$scratch"'/apt.log"'
# Setup runs as a user here whoever runs the check, and the stand-in sudo runs only the other
# stand-ins: the policy-rc.d that setup writes for nginx-light must never reach the machine's own
# /usr/sbin (as root the check used to write and remove the real one).
stub "$bin" id 'echo 1000'
stub "$bin" sudo '
echo "$*" >>"'"$scratch"'/sudo.log"
case $1 in
  tee) cat >/dev/null ;;
  chmod | rm) ;;
  *) "$@" ;;
esac'
for quiet in systemctl update-rc.d; do stub "$bin" "$quiet" 'exit 0'; done
# Node from elsewhere counts as installed: nodejs and npm are then not asked for.
for tool in node npm; do stub "$bin" "$tool" 'exit 0'; done
export PATH="$bin:$PATH"

# setup_installs <profile...>: the package names the profiles' apt-get install asked for,
# written to $scratch/wanted on one line.
setup_installs() {
  : >"$scratch/apt.log"
  "$tree/scripts/setup" "$@" >"$scratch/out.txt" 2>&1
  { grep -E '(^| )install ' "$scratch/apt.log" || true; } | sed -E 's/.*install( -[^ ]+)* //' |
    tr '\n' ' ' >"$scratch/wanted"
}

# Packages only the tests or only the benchmarks use; a lab PC that runs the studio gets none.
test_only=(googletest libgtest-dev libgmock-dev xvfb xauth openbox x11-utils xdotool wmctrl
           imagemagick chromium sqlite3)
bench_only=(libbenchmark-dev libsimdjson-dev wrk nginx-light)
studio=(g++ cmake ninja-build libwebkit2gtk-4.1-dev libavahi-client-dev avahi-daemon dbus
        libsqlite3-dev libboost1.81-dev curl)

for profile in "" run; do
  setup_installs $profile
  for p in "${studio[@]}"; do check "'${profile:-default}' asks for $p" has_word "$p" "$scratch/wanted"; done
  for p in "${test_only[@]}" "${bench_only[@]}" nlohmann-json3-dev; do
    check "'${profile:-default}' does not ask for $p" lacks_word "$p" "$scratch/wanted"
  done
  check "'${profile:-default}' leaves nodejs and npm to the node on PATH" \
    lacks_word nodejs "$scratch/wanted"
done

setup_installs test
for p in "${studio[@]}" "${test_only[@]}" python3 nlohmann-json3-dev; do
  check "'test' asks for $p" has_word "$p" "$scratch/wanted"
done
for p in "${bench_only[@]}"; do check "'test' does not ask for $p" lacks_word "$p" "$scratch/wanted"; done

# nginx-light counts as installed here: its own install path writes the machine's policy-rc.d.
echo nginx-light >"$scratch/installed"
setup_installs bench
for p in "${studio[@]}" libbenchmark-dev libsimdjson-dev nlohmann-json3-dev wrk; do
  check "'bench' asks for $p" has_word "$p" "$scratch/wanted"
done
for p in googletest chromium xvfb nginx-light; do
  check "'bench' does not ask for $p" lacks_word "$p" "$scratch/wanted"
done
check "a name two profiles share is asked for once" \
  test "$(grep -o 'nlohmann-json3-dev' "$scratch/wanted" | wc -l)" -eq 1

# Everything of every profile installed: no apt-get at all, not a word.
: >"$scratch/installed"
setup_installs test bench
tr ' ' '\n' <"$scratch/wanted" | grep . >"$scratch/installed"
echo nginx-light >>"$scratch/installed"
setup_installs test bench
check "nothing is installed when everything is there" test ! -s "$scratch/apt.log"
check "nothing is printed when everything is there" test ! -s "$scratch/out.txt"

rc=0
"$tree/scripts/setup" tests >"$scratch/out.txt" 2>&1 || rc=$?
check "an unknown profile is refused (got $rc)" test "$rc" -eq 2
check "the refusal names the profiles" grep -q 'run, test or bench' "$scratch/out.txt"
finish
