#!/usr/bin/env bash
# Measures the reliability figures: every fault sweep, the power cuts, and
# the kill, BBS-kill and concurrency runs at full length.
#
#   tools/reliability/figures.sh [build-dir]     (default build/rel)
#
# Prints the figure lines of each test program and the outcome of each test;
# a FAILED line is a check that the figures show broken. The hour-long soak
# is not part of it:
#   RELIABILITY_SOAK_SECONDS=3600 <build-dir>/bin/orbmail_soak_tests
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/rel}
programs=(volscribe_reliability_tests engine_reliability_tests volscribe_kill_tests
          orbmail_reliability_tests orbmail_stress_tests orbmail_hostile_tests
          power_loss_tests bbs_kill_tests)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j 2 --target "${programs[@]}" >/dev/null || exit 1
echo "commit $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD || echo ' (with uncommitted changes)')"
export RELIABILITY_KILL_RUNS=${RELIABILITY_KILL_RUNS:-1000}
export RELIABILITY_CONCURRENCY_SECONDS=${RELIABILITY_CONCURRENCY_SECONDS:-120}
export RELIABILITY_POWER_SEEDS=${RELIABILITY_POWER_SEEDS:-20}
for p in "${programs[@]}"; do
  "$build/bin/$p" --gtest_also_run_disabled_tests 2>&1 |
    grep -E '^(faults|engine faults|mailer faults|volscribe kills|mailer kills|two mailers|power cuts|BBS kills|BBS restarts)|^\[ +(OK|FAILED|SKIPPED) +\] (DISABLED_)?[A-Z]'
done
