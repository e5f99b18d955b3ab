#!/usr/bin/env bash
# Builds the C++ test suites and the Python extension (Debian's python3 only) with
# AddressSanitizer and UndefinedBehaviorSanitizer (Debug, no benchmarks) into ./build-sanitize
# (override with SANITIZE_BUILD_DIR) and runs them, the Python suites with the sanitizer runtimes
# preloaded; any sanitizer report fails its test (options: tests/cpp/sanitizer_options.cpp and
# tests/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the checkout: clones in other folders share the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# Debug info would otherwise tie every cache entry to the build folder.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The g++, sanitizer and clang builds share one cache: room for all three, or each evicts the others.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-16G}
build_dir=${SANITIZE_BUILD_DIR:-build-sanitize}

cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DKORVANE_SANITIZE=ON \
  -DKORVANE_BUILD_PYTHON=ON \
  -DPython_EXECUTABLE=/usr/bin/python3 \
  -DKORVANE_BUILD_BENCH=OFF > "$build_dir.configure.log" 2>&1 \
  || { cat "$build_dir.configure.log"; exit 1; }
# Sanitized Debug objects take about twice the compiler memory. The heaviest unit
# (tests/cpp/exchanges/record_round_trip_binance_test.cpp) peaks at 2.9 GiB resident, the next ones
# at up to 2.0 GiB (GNU time's maximum resident size): at most one job per 3 GiB free, and never
# fewer than one, so that the build still fits while another build on the machine grows.
./scripts/build-within-memory.sh 3 "$build_dir"

test_jobs=$(./scripts/test-jobs.sh)
ctest --test-dir "$build_dir" --output-on-failure -j "$test_jobs"
