#!/usr/bin/env bash
# Builds the C++ test suites with AddressSanitizer and UndefinedBehaviorSanitizer (Debug,
# no Python extension, no benchmarks) into ./build-sanitize (override with SANITIZE_BUILD_DIR)
# and runs them; any sanitizer report fails its test (options: tests/cpp/sanitizer_options.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${SANITIZE_BUILD_DIR:-build-sanitize}

cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DKORVANE_SANITIZE=ON \
  -DKORVANE_BUILD_PYTHON=OFF \
  -DKORVANE_BUILD_BENCH=OFF > "$build_dir.configure.log" 2>&1 \
  || { cat "$build_dir.configure.log"; exit 1; }
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}"

ctest --test-dir "$build_dir" --output-on-failure -j "${JOBS:-$(nproc)}"
