#!/usr/bin/env bash
# Builds everything but the Python extension with clang++-14, AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's instrumentation into ./build-clang (override with
# CLANG_BUILD_DIR), runs the C++ suites there, then each fuzz target for FUZZ_SECONDS (default
# 15) seconds from its seeds. Any failure, sanitizer report, crash or time-out fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# Debug info would otherwise tie every cache entry to the build folder.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The g++, sanitizer and clang builds share one cache: room for all three, or each evicts the others.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-16G}
build_dir=${CLANG_BUILD_DIR:-build-clang}
./scripts/configure-clang.sh "$build_dir"

# Instrumented objects take about twice the compiler memory: at most one job per 2 GiB free.
./scripts/build-within-memory.sh 2 "$build_dir"
test_jobs=$(./scripts/test-jobs.sh)
ctest --test-dir "$build_dir" --output-on-failure -j "$test_jobs"

for fuzzer in "$build_dir"/tests/fuzz/*_fuzz; do
  target=$(basename "$fuzzer" _fuzz)
  FUZZ_BUILD_DIR=$build_dir ./scripts/fuzz.sh "$target" "${FUZZ_SECONDS:-15}"
done
