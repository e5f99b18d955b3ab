#!/usr/bin/env bash
# Builds the C++ suites that drive threads and connections (base's async primitives, zv_core's
# websocket and HTTP clients, the exchanges' private streams, the live trader, the data stream,
# the runtime) with clang++-14 and ThreadSanitizer (Debug at -O1, no Python extension, no
# benchmarks) into ./build-tsan (override with TSAN_BUILD_DIR) and runs them. Any race report
# fails its test: the options, and the suppressions of reports inside third-party libraries
# (tests/tsan_suppressions.txt), are compiled into each test binary
# (tests/cpp/sanitizer_options.cpp); TSAN_OPTIONS adds to them.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the checkout: clones in other folders share the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# Debug info would otherwise tie every cache entry to the build folder.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The g++, sanitizer, clang and ThreadSanitizer builds share one cache: room for all of them.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-16G}
build_dir=${TSAN_BUILD_DIR:-build-tsan}
suites=(base_tests zv_core_tests exchanges_tests korvane_tests)

./scripts/configure-clang.sh "$build_dir" -DKORVANE_TSAN=ON
# Instrumented objects take about twice the compiler memory: at most one job per 2 GiB free.
./scripts/build-within-memory.sh 2 "$build_dir" --target "${suites[@]}"

# gRPC's TLS handshaker makes its OpenSSL objects on the caller's thread and frees them on its
# own, through locks the check cannot see; the only entry that would let this through (SSL_free)
# would also hide such a race in this project's own TLS streams, so that one test is left out.
left_out='^ManagementFetch\.TlsConnectsOnlyToAVerifiedServer$'
labels=$(IFS='|'; echo "${suites[*]}")
test_jobs=$(./scripts/test-jobs.sh)
ctest --test-dir "$build_dir" --output-on-failure -j "$test_jobs" -L "^($labels)\$" -E "$left_out"
