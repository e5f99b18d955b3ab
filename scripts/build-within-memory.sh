#!/usr/bin/env bash
# Builds BUILD_DIR (cmake --build, with any further arguments) at most one compiler per
# GIB_PER_JOB GiB free (scripts/test-jobs.sh). Memory free as the build began may not stay free:
# another build beside this one grows, and with no swap the out-of-memory killer ends a compiler.
# A build whose compiler was killed so goes on where it stood, with half the jobs or fewer (as
# memory free then allows, down to one), three times at most; any other failure fails at once.
#     scripts/build-within-memory.sh GIB_PER_JOB BUILD_DIR [ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
per_job=$1
build_dir=$2
shift 2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
jobs=$(./scripts/test-jobs.sh "$per_job")
for attempt in 1 2 3 4; do
  if cmake --build "$build_dir" -j "$jobs" "$@" 2>&1 | tee "$log"; then
    exit 0
  fi
  if ((attempt == 4)) || ! grep -q "Killed signal terminated program\|terminated with signal 9\|unable to execute command: Killed\|failed due to signal 9" "$log"; then
    exit 1
  fi
  free_jobs=$(./scripts/test-jobs.sh "$per_job")
  jobs=$(((jobs + 1) / 2))
  ((free_jobs < jobs)) && jobs=$free_jobs
  echo "build-within-memory.sh: a compiler was killed for want of memory; building on with $jobs jobs" >&2
done
