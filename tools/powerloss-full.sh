#!/usr/bin/env bash
# The power-loss tests over every crash point: the test suite checks a sample of each
# workload's crash points (ctest label "powerloss"); this run takes all of them, eight random
# states per point and random kind, and every tear and name point. For a nightly job.
#
#   tools/powerloss-full.sh [BUILD] [OUT] [PATTERN]
#
# BUILD is a built tree (default build), OUT the folder for the reports (default
# powerloss-report), PATTERN a part of the workload names to run (default all of them, e.g.
# "flush" or "append1"). Each workload's report goes to OUT/<workload>.txt, the states of its
# findings to OUT/states/<workload>/ (open them with kestra-sql); the summary lines are printed.
# JOBS (default the number of cores) workloads run at a time; SEED sets the random seed.
# Exit status 0 when every workload passed, 1 when one did not, 2 for a missing test program.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-powerloss-report}
pattern=${3:-}
program="$build/tests/engine/powerloss/test_power_loss"
if [ ! -x "$program" ]; then
  echo "powerloss-full.sh: $program is missing (build the target test_power_loss)" >&2
  exit 2
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
export VELANTRISK_POWERLOSS=full VELANTRISK_POWERLOSS_KEEP="$out/states"
[ -n "${SEED:-}" ] && export VELANTRISK_POWERLOSS_SEED="$SEED"

"$program" --gtest_list_tests --gtest_filter='Workloads/*' |
  sed -n 's/^  [^/ ]*\/\([^ ]*\).*/\1/p' | grep -F -- "${pattern//-/_}" |
  xargs -P "${JOBS:-$(nproc)}" -I{} sh -c \
    '"$1" --gtest_filter="Workloads/PowerLoss.*/$2" > "$3/$2.txt" 2>&1' _ "$program" {} "$out"

status=0
for report in "$out"/*.txt; do
  grep -E '^[a-z0-9-]+: ' "$report" | head -1
  grep -q '^\[  PASSED  \] 1 test' "$report" || status=1
done
exit $status
