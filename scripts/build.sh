#!/usr/bin/env bash
# Configures and builds korvane into ./build (override with BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the checkout: clones in other folders share the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# Debug info would otherwise tie every cache entry to the build folder.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The g++, sanitizer and clang builds share one cache: room for all three, or each evicts the others.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-16G}
build_dir=${BUILD_DIR:-build}

# Also build the extension for CPython 3.12 when this machine has one with headers.
extra=()
for py in "$(command -v python3.12 2>/dev/null || true)" /usr/bin/python3.12 "$HOME"/.pyenv/versions/3.12*/bin/python3.12; do
  [ -n "$py" ] && [ -x "$py" ] || continue
  if "$py" -c 'import sysconfig,os,sys; sys.exit(0 if os.path.exists(os.path.join(sysconfig.get_paths()["include"],"Python.h")) else 1)' 2>/dev/null; then
    extra+=("$py"); break
  fi
done

cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DPython_EXECUTABLE=/usr/bin/python3 \
  -DKORVANE_EXTRA_PYTHONS="$(IFS=';'; echo "${extra[*]:-}")" > "$build_dir.configure.log" 2>&1 \
  || { cat "$build_dir.configure.log"; exit 1; }
# At most one compiler per 2.5 GiB free: the heaviest unit
# (tests/cpp/exchanges/record_round_trip_binance_test.cpp) peaks at 2.4 GiB resident (GNU time's
# maximum resident size, RelWithDebInfo), and never fewer than one.
./scripts/build-within-memory.sh 2.5 "$build_dir"
