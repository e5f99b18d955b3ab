#!/usr/bin/env bash
# Runs the scheduler's shutdown races (a scheduler ending while the SIGINT watch, or a thread of
# no scheduler, wakes its waits) in many processes of many rounds, and says how each process
# ended. Fails when any crashed, failed or hung.
#
#     scripts/stress-shutdown-race.sh [PROCESSES [ROUNDS]]    # defaults: 40 processes, 5000 rounds
#
# BUILD_DIR picks the build (./build); JOBS how many processes run at once (3); a process still
# running after HANG_AFTER seconds (600) counts as hung.
set -uo pipefail
cd "$(dirname "$0")/.."
processes=${1:-40}
rounds=${2:-5000}
binary=${BUILD_DIR:-build}/tests/base_tests
filter='CtrlC.ASchedulerEndsSafelyWhileTheSigintWatchWakesItsWait:Scheduler.ShutdownWaitsForWakeUpsFromThreadsOfNoScheduler'
[ -x "$binary" ] || { echo "no $binary: build it first" >&2; exit 2; }
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_one() {
  KORVANE_SHUTDOWN_RACE_ROUNDS=$rounds timeout "${HANG_AFTER:-600}" "$binary" --gtest_filter="$filter" \
    > "$logs/$1.log" 2>&1
  echo $? > "$logs/$1.rc"
}
export -f run_one
export binary filter rounds logs HANG_AFTER
seq 1 "$processes" | xargs -P "${JOBS:-3}" -I{} bash -c 'run_one {}'

clean=0 crashed=0 failed=0 hung=0
for ((i = 1; i <= processes; ++i)); do
  rc=$(cat "$logs/$i.rc")
  case $rc in
    0) ((++clean)) ;;
    124) ((++hung)); echo "process $i hung" ;;
    1) ((++failed)); echo "process $i failed:"; grep -A4 'Failure' "$logs/$i.log" | head -20 ;;
    *) ((++crashed)); echo "process $i ended with status $rc"; tail -5 "$logs/$i.log" ;;
  esac
done
echo "$processes processes of $rounds rounds: $clean clean, $crashed crashed, $failed failed, $hung hung"
((clean == processes))
