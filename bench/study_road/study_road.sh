#!/usr/bin/env bash
# The rehearsal study road in the real window (ctest studio_smoke_study_road), walked N times
# (default 3) whole: the wall time from the first click (Save defaults) to the exported PDF, and
# the studio's own CPU time over it (every thread of the program; the web view's processes are
# not the studio's). Prints each run's figures, their medians and the machine's load.
#   bench/study_road/study_road.sh [N] [build folder]
# Every station is walked even when one fails (a page that does not let the operator on is
# reported by the test itself), so runs stay comparable.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs=${1:-3}
build=${2:-$here/build}
walls=()
cpus=()
for ((i = 1; i <= runs; i++)); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  (cd "$build" && TZOR_SMOKE_ROAD_CONTINUE=1 ctest -R '^studio_smoke_study_road$' >/dev/null 2>&1) || true
  log=$build/Testing/Temporary/LastTest.log
  line=$(grep -a 'road: first click to exported PDF' "$log" | tail -1 || true)
  wall=$(sed -nE 's/.*wall_ms=([0-9]+).*/\1/p' <<<"$line")
  cpu=$(sed -nE 's/.*cpu_ms=([0-9]+).*/\1/p' <<<"$line")
  # The recording stopped (station 16): a point every walk reaches, whatever its pages refuse.
  stop=$(grep -a 'road: after station 16 ' "$log" | tail -1 || true)
  echo "run $i: first click to PDF ${wall:-?} ms wall, ${cpu:-?} ms studio CPU;" \
    "to the recording's stop $(sed -nE 's/.*wall_ms=([0-9]+) cpu_ms=([0-9]+).*/\1 ms wall, \2 ms studio CPU/p' <<<"$stop")" \
    "(load before: $load)"
  [[ -n $wall ]] || continue
  walls+=("$wall")
  cpus+=("$cpu")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
[[ ${#walls[@]} -eq 0 ]] || echo "median: $(median "${walls[@]}") ms wall, $(median "${cpus[@]}") ms studio CPU over ${#walls[@]} runs"
echo "stations of the last run:"
grep -a '^road: after station' "$build/Testing/Temporary/LastTest.log" || true
