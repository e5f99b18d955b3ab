#!/usr/bin/env bash
# Prints how many tests of a sanitized build to run at once: JOBS (default: every core), but at
# most one per GiB of memory free now, and never fewer than two. A sanitized test process keeps
# up to about 0.7 GiB of its own (a suite that builds every market's client against the mocks);
# run more than memory holds and the tests push each other, or a build beside them, into swap,
# where their requests outlast any bound.
set -euo pipefail
jobs=${JOBS:-$(nproc)}
memory_jobs=$(awk '/MemAvailable/ { print int($2 / 1048576) }' /proc/meminfo)
((memory_jobs < 2)) && memory_jobs=2
((memory_jobs < jobs)) && jobs=$memory_jobs
echo "$jobs"
