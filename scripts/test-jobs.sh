#!/usr/bin/env bash
# Prints how many tests of a sanitized build to run at once: JOBS (default: every core), but at
# most one per GiB of memory free now, and one when less than that is free. A sanitized test
# process keeps up to about 0.7 GiB of its own (a suite that builds every market's client against
# the mocks); run more than memory holds and the tests push each other, or a build beside them,
# into swap, where their requests outlast any bound. Without a reading of free memory, one.
set -euo pipefail
jobs=${JOBS:-$(nproc)}
meminfo=${KORVANE_MEMINFO:-/proc/meminfo}
memory_jobs=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' "$meminfo" 2>/dev/null || true)
[[ $memory_jobs =~ ^[0-9]+$ ]] || memory_jobs=1
((memory_jobs < 1)) && memory_jobs=1
((jobs < 1)) && jobs=1
((memory_jobs < jobs)) && jobs=$memory_jobs
echo "$jobs"
