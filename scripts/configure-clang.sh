#!/usr/bin/env bash
# Configures a clang++-14 build with the sanitizers and the fuzz targets (no Python extension,
# no benchmarks) in the folder given (default build-clang).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-clang}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DKORVANE_FUZZ=ON \
  -DKORVANE_BUILD_PYTHON=OFF \
  -DKORVANE_BUILD_BENCH=OFF > "$build_dir.configure.log" 2>&1 \
  || { cat "$build_dir.configure.log"; exit 1; }
