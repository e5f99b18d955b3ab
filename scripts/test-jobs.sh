#!/usr/bin/env bash
# Prints how many jobs (compilers, or test processes) to run at once: JOBS (default: every core),
# but at most one per GIB_PER_JOB GiB of memory free now (the argument; default 1), and one when
# less than that is free, or without a reading of free memory (KORVANE_MEMINFO names the file
# read instead of /proc/meminfo). This machine may have no swap: run more than memory holds and
# the out-of-memory killer ends a compiler, a test, or a build beside them; in swap, the tests'
# requests outlast any bound.
#     scripts/test-jobs.sh [GIB_PER_JOB]
set -euo pipefail
per_job=${1:-1}
if ! [[ $per_job =~ ^[0-9]*[.]?[0-9]+$ ]] || ! awk -v g="$per_job" 'BEGIN { exit !(g > 0) }'; then
  echo "test-jobs.sh: GiB per job must be a positive number, not '$per_job'" >&2
  exit 2
fi
jobs=${JOBS:-$(nproc)}
[[ $jobs =~ ^[0-9]+$ ]] || jobs=1
meminfo=${KORVANE_MEMINFO:-/proc/meminfo}
memory_jobs=$(awk -v g="$per_job" '/^MemAvailable:/ { print int($2 / (g * 1048576)) }' "$meminfo" 2>/dev/null || true)
[[ $memory_jobs =~ ^[0-9]+$ ]] || memory_jobs=1
((memory_jobs < 1)) && memory_jobs=1
((jobs < 1)) && jobs=1
((memory_jobs < jobs)) && jobs=$memory_jobs
echo "$jobs"
