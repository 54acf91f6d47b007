#!/usr/bin/env bash
# scripts/build and scripts/run against stand-ins: build configures only when the build folder
# is new, when cmake arguments are given, or when the tests or benchmarks are asked for and the
# folder was set up without them; run sets up the run profile, adds --headless only without a
# display and passes its arguments once, as given.
# Stand-ins are written as single-quoted shell bodies.
# shellcheck disable=SC2016
set -euo pipefail
# shellcheck source=scripts/tests/check_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"

tree=$scratch/tree
copy_script build "$tree"
copy_script run "$tree"
bin=$scratch/bin
stub "$bin" cmake 'echo "cmake $*" >>"'"$scratch"'/calls"'
export PATH="$bin:$PATH"
export TZOR_BUILD_DIR=$scratch/build TZOR_JOBS=2

# build_calls <cache state: none, tests-off, tests-on, bench-off> <args...>: the cmake calls
# scripts/build made, one per line in $scratch/calls.
build_calls() {
  local state=$1
  shift
  rm -rf "$TZOR_BUILD_DIR" && : >"$scratch/calls"
  if [[ $state != none ]]; then
    mkdir -p "$TZOR_BUILD_DIR" && touch "$TZOR_BUILD_DIR/build.ninja"
    case $state in
      tests-off) printf 'TZOR_TESTS_BUILT:INTERNAL=OFF\nTZOR_BENCH_BUILT:INTERNAL=ON\n' ;;
      tests-on) printf 'TZOR_TESTS_BUILT:INTERNAL=ON\nTZOR_BENCH_BUILT:INTERNAL=ON\n' ;;
      bench-off) printf 'TZOR_TESTS_BUILT:INTERNAL=ON\nTZOR_BENCH_BUILT:INTERNAL=OFF\n' ;;
    esac >"$TZOR_BUILD_DIR/CMakeCache.txt"
  fi
  "$tree/scripts/build" "$@"
}
configured() { grep -q "^cmake -S $tree -B $TZOR_BUILD_DIR -G Ninja$1\$" "$scratch/calls"; }
not_configured() { ! grep -q '^cmake -S' "$scratch/calls"; }
built_last() { [[ $(tail -1 "$scratch/calls") == "cmake --build $TZOR_BUILD_DIR -j 2" ]]; }

build_calls none
check "a new build folder is configured" configured ''
check "and built" built_last
build_calls tests-on
check "an existing build folder is not configured again" not_configured
check "but built" built_last
build_calls tests-off --tests
check "--tests turns the tests on in a folder set up without them" configured ' -DTZOR_BUILD_TESTS=ON'
build_calls tests-on --tests
check "--tests in a folder with the tests configures nothing" not_configured
build_calls bench-off --bench
check "--bench turns the benchmarks on in a folder set up without them" configured ' -DTZOR_BUILD_BENCH=ON'
build_calls tests-on -DCMAKE_BUILD_TYPE=Debug
check "cmake arguments configure again" configured ' -DCMAKE_BUILD_TYPE=Debug'
build_calls none --tests -DX=1
check "a new folder asked for tests gets them and the arguments" configured ' -DTZOR_BUILD_TESTS=ON -DX=1'

# scripts/run with its setup and build replaced and a program that prints its arguments.
stub "$tree/scripts" setup 'echo "setup $*" >>"'"$scratch"'/calls"'
stub "$tree/scripts" build 'echo "build $*" >>"'"$scratch"'/calls"'
stub "$TZOR_BUILD_DIR/apps/tzor_studio" tzor-studio-app 'printf "<%s>" "$@"; echo'
# run_args <DISPLAY> <WAYLAND_DISPLAY> <args...>: what the program received, as <a><b>.
run_args() {
  local display=$1 wayland=$2
  shift 2
  : >"$scratch/calls"
  env -u DISPLAY -u WAYLAND_DISPLAY ${display:+DISPLAY=$display} ${wayland:+WAYLAND_DISPLAY=$wayland} \
    "$tree/scripts/run" "$@"
}
cases=(
  # name | DISPLAY | WAYLAND_DISPLAY | arguments (| separated) | the program receives
  "no display|||<--headless>"
  "no display, --headless given once|||--headless|<--headless>"
  "no display, other arguments kept|||--verbose|two words|<--headless><--verbose><two words>"
  "X display|:0|||<>"
  "Wayland display||wayland-0||<>"
  "display, --headless asked for|:0||--headless|<--headless>"
  "display, arguments as given|:0||a b|c|<a b><c>"
)
for c in "${cases[@]}"; do
  IFS='|' read -r -a f <<<"$c"
  name=${f[0]} display=${f[1]} wayland=${f[2]} expected=${f[-1]}
  args=("${f[@]:3:${#f[@]}-4}")
  got="$(run_args "$display" "$wayland" "${args[@]}")"
  check "run, $name: got $got, expected $expected" test "${got:-<>}" == "$expected"
done
check "run sets up the run profile, then builds" \
  test "$(tr '\n' ';' <"$scratch/calls")" == "setup run;build ;"
finish
