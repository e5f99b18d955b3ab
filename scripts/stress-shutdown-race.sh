#!/usr/bin/env bash
# Runs the scheduler's shutdown races (a scheduler ending while the SIGINT watch, a thread of no
# scheduler, or a gRPC completion-queue thread wakes its waits) in many processes of many rounds,
# each race binary in turn, and says how each process ended. Fails when any crashed, failed or
# hung.
#
#     scripts/stress-shutdown-race.sh [PROCESSES [ROUNDS]]    # defaults: 40 processes, 5000 rounds
#
# BUILD_DIR picks the build (./build); JOBS how many processes run at once (3); a process still
# running after HANG_AFTER seconds (600) counts as hung. PROCESSES processes run for each binary.
set -uo pipefail
cd "$(dirname "$0")/.."
processes=${1:-40}
rounds=${2:-5000}
build=${BUILD_DIR:-build}
# Each binary holding races, and the filter that picks them in it.
races=(
  "base_tests CtrlC.ASchedulerEndsSafelyWhileTheSigintWatchWakesItsWait:Scheduler.ShutdownWaitsForWakeUpsFromThreadsOfNoScheduler"
  "korvane_tests ManagementCompletionQueue.ASchedulerEndsSafelyWhileTheQueueThreadWakesItsWait"
)
for race in "${races[@]}"; do
  binary=$build/tests/${race%% *}
  [ -x "$binary" ] || { echo "no $binary: build it first" >&2; exit 2; }
done
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_one() {
  KORVANE_SHUTDOWN_RACE_ROUNDS=$rounds timeout "${HANG_AFTER:-600}" "$binary" --gtest_filter="$filter" \
    > "$logs/$name.$1.log" 2>&1
  local rc=$?
  # A filter that names a test the binary lacks would pass without running it: each must run.
  local wanted ran
  wanted=$(tr ':' '\n' <<< "$filter" | grep -c .)
  ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$logs/$name.$1.log")
  if ((rc == 0)) && [ "${ran:-0}" != "$wanted" ]; then
    echo "Failure: ran ${ran:-0} of the $wanted tests of the filter" >> "$logs/$name.$1.log"
    rc=1
  fi
  echo $rc > "$logs/$name.$1.rc"
}
export -f run_one
export rounds logs HANG_AFTER

all_clean=1
for race in "${races[@]}"; do
  name=${race%% *}
  filter=${race#* }
  binary=$build/tests/$name
  export name binary filter
  seq 1 "$processes" | xargs -P "${JOBS:-3}" -I{} bash -c 'run_one {}'

  clean=0 crashed=0 failed=0 hung=0
  for ((i = 1; i <= processes; ++i)); do
    rc=$(cat "$logs/$name.$i.rc")
    case $rc in
      0) ((++clean)) ;;
      124) ((++hung)); echo "$name process $i hung" ;;
      1) ((++failed)); echo "$name process $i failed:"; grep -A4 'Failure' "$logs/$name.$i.log" | head -20 ;;
      *) ((++crashed)); echo "$name process $i ended with status $rc"; tail -5 "$logs/$name.$i.log" ;;
    esac
  done
  echo "$name: $processes processes of $rounds rounds: $clean clean, $crashed crashed, $failed failed, $hung hung"
  ((clean == processes)) || all_clean=0
done
((all_clean))
