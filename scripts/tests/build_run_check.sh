#!/usr/bin/env bash
# scripts/build, scripts/run and scripts/test against stand-ins: build configures only when the
# build folder is new, when cmake arguments are given, or when the tests, the benchmarks or a
# sanitizer are asked for and the folder was set up without them, and builds a sanitizer into a
# folder of its own; run sets up the run profile, adds --headless only without a display and
# passes its arguments once, as given; test runs ctest in the folder it built, leaves the UI's
# runners out of a sanitizer pass and fails a run in which a sanitizer reported.
# Stand-ins are written as single-quoted shell bodies.
# shellcheck disable=SC2016
set -euo pipefail
# shellcheck source=scripts/tests/check_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"

tree=$scratch/tree
copy_script build "$tree"
copy_script run "$tree"
copy_script test "$tree"
bin=$scratch/bin
stub "$bin" cmake 'echo "cmake $*" >>"'"$scratch"'/calls"'
export PATH="$bin:$PATH"
export TZOR_BUILD_DIR=$scratch/build TZOR_JOBS=2

# build_calls <cache state: none, tests-off, tests-on, bench-off, asan, tsan> <args...>: the cmake calls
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
      asan) printf 'TZOR_TESTS_BUILT:INTERNAL=ON\nTZOR_SANITIZE:STRING=address,undefined\n' ;;
      tsan) printf 'TZOR_TESTS_BUILT:INTERNAL=ON\nTZOR_SANITIZE:STRING=thread\n' ;;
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
build_calls tsan --sanitize=address,undefined
check "a folder set up with another sanitizer is configured again" \
  configured ' -DTZOR_SANITIZE=address,undefined'
build_calls asan --tests --sanitize=undefined,address
check "a folder with the sanitizers asked for, in any order, configures nothing" not_configured
build_calls asan --sanitize=thread --tests
check "thread in a folder set up with address,undefined" configured ' -DTZOR_SANITIZE=thread'

# Without TZOR_BUILD_DIR each sanitizer has its folder beside build/.
sanitize_cases=(
  # --sanitize= value | the folder | its cmake option
  "address,undefined|build-asan|address,undefined"
  "undefined,address|build-asan|address,undefined"
  "thread|build-tsan|thread"
)
for c in "${sanitize_cases[@]}"; do
  IFS='|' read -r value folder option <<<"$c"
  rm -rf "${tree:?}/$folder" && : >"$scratch/calls"
  env -u TZOR_BUILD_DIR "$tree/scripts/build" --tests "--sanitize=$value"
  check "--sanitize=$value configures $folder" grep -qx \
    "cmake -S $tree -B $tree/$folder -G Ninja -DTZOR_BUILD_TESTS=ON -DTZOR_SANITIZE=$option" \
    "$scratch/calls"
  check "--sanitize=$value builds $folder" test "$(tail -1 "$scratch/calls")" == \
    "cmake --build $tree/$folder -j 2"
done
for bad in address thread,address memory ""; do
  : >"$scratch/calls"
  rc=0
  "$tree/scripts/build" "--sanitize=$bad" 2>"$scratch/err" || rc=$?
  check "--sanitize=$bad is refused (exit $rc)" test "$rc" -eq 2
  check "--sanitize=$bad runs no cmake" test ! -s "$scratch/calls"
done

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

# scripts/test with a ctest that records where it ran, its arguments and the sanitizers'
# settings, and writes a report where the sanitizers are told to when $scratch/report exists.
stub "$bin" ctest '
{
  echo "dir $PWD"
  echo "args $*"
  echo "asan ${ASAN_OPTIONS:-}"
  echo "ubsan ${UBSAN_OPTIONS:-}"
  echo "tsan ${TSAN_OPTIONS:-}"
} >>"'"$scratch"'/calls"
if [[ -e "'"$scratch"'/report" ]]; then
  path=$(sed -E "s/.*log_path=([^:]*).*/\1/" <<<"${ASAN_OPTIONS:-}${TSAN_OPTIONS:-}")
  echo "ERROR: AddressSanitizer: heap-use-after-free" >"$path.tzor_studio_test.4242"
fi
mkdir -p Testing/Temporary && : >Testing/Temporary/LastTest.log
echo "100% tests passed, 0 tests failed out of 3"'
# test_run <args...>: scripts/test without TZOR_BUILD_DIR; its output in $scratch/out, its exit
# status in $rc.
test_run() {
  : >"$scratch/calls"
  mkdir -p "$tree/build" "$tree/build-asan" "$tree/build-tsan"
  rc=0
  # The caller's own sanitizer settings (this check runs inside a sanitizer pass too) are not
  # what scripts/test sets.
  env -u TZOR_BUILD_DIR -u ASAN_OPTIONS -u UBSAN_OPTIONS -u LSAN_OPTIONS -u TSAN_OPTIONS \
    "$tree/scripts/test" "$@" >"$scratch/out" 2>&1 || rc=$?
}
called() { grep -qxF -- "$1" "$scratch/calls"; }
last_line() { [[ $(tail -1 "$scratch/out") == "$1" ]]; }

test_run -R Speed
check "test builds with the tests" called "build --tests"
check "and runs ctest in build/" called "dir $tree/build"
check "with its arguments, nothing left out" grep -qE "^args .* -R Speed$" "$scratch/calls"
check "no sanitizer settings in the plain run" called "asan "
check "the plain run ends with the count" last_line "3 passed, 0 failed"
check "the plain run passes" test "$rc" -eq 0

test_run --sanitize=address,undefined -R Speed
reports=$tree/build-asan/sanitizer-reports
check "address,undefined builds its folder with the tests" called "build --tests --sanitize=address,undefined"
check "and runs ctest there" called "dir $tree/build-asan"
check "without the UI's runners" grep -qE '^args .* -LE \^ui\$ -R Speed$' "$scratch/calls"
check "reports go to the folder's sanitizer-reports" grep -qF "asan log_path=$reports/report:" "$scratch/calls"
check "undefined behaviour halts" grep -qE "^ubsan .*halt_on_error=1" "$scratch/calls"
check "leaks are looked for" grep -qE "^asan .*detect_leaks=1" "$scratch/calls"
check "a clean sanitizer run passes" test "$rc" -eq 0
check "and says it saw no report" grep -qx "sanitizer reports: 0 (in $reports)" "$scratch/out"

touch "$scratch/report"
test_run --sanitize=address,undefined
check "a report fails the run though every test passed" test "$rc" -ne 0
check "the report is printed" grep -q "heap-use-after-free" "$scratch/out"
check "and counted" grep -qx "sanitizer reports: 1 (in $reports)" "$scratch/out"
check "the count stays the last line" last_line "3 passed, 0 failed"
rm "$scratch/report"
test_run --sanitize=address,undefined
check "the next run starts without the last run's reports" test "$rc" -eq 0

test_run --sanitize=thread
check "thread builds its folder" called "build --tests --sanitize=thread"
check "and runs ctest there" called "dir $tree/build-tsan"
check "without the UI's runners and the real-window tests" \
  grep -qE '^args .* -LE \^\(ui\|smoke\)\$$' "$scratch/calls"
check "thread reports go to its folder" \
  grep -qF "tsan log_path=$tree/build-tsan/sanitizer-reports/report:" "$scratch/calls"
check "with the suppressions for outside libraries" \
  grep -qF "suppressions=$tree/scripts/sanitizers/tsan.supp" "$scratch/calls"

test_run --sanitize=memory
check "test refuses an unknown sanitizer" test "$rc" -eq 2
check "before building anything" test ! -s "$scratch/calls"
finish
