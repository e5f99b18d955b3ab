#!/usr/bin/env bash
# Configures a clang++-14 build (Debug at -O1, no Python extension, no benchmarks) in the folder
# given (default build-clang): with the sanitizers and the fuzz targets, or with the options given
# after the folder instead (scripts/test-tsan.sh: -DKORVANE_TSAN=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-clang}
options=("${@:2}")
((${#options[@]})) || options=(-DKORVANE_FUZZ=ON)
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  "${options[@]}" \
  -DKORVANE_BUILD_PYTHON=OFF \
  -DKORVANE_BUILD_BENCH=OFF > "$build_dir.configure.log" 2>&1 \
  || { cat "$build_dir.configure.log"; exit 1; }
