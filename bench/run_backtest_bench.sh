#!/usr/bin/env bash
# Runs bench/backtest_bench.py on every interpreter the build made the extension for.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
PYTHONPATH="$build/python/primary" /usr/bin/python3 bench/backtest_bench.py "$@"
if [ -d "$build/python/py312" ]; then
  for py in /usr/bin/python3.12 "$HOME"/.pyenv/versions/3.12*/bin/python3.12 "$(command -v python3.12 2>/dev/null || true)"; do
    [ -n "$py" ] && [ -x "$py" ] && "$py" -c pass 2>/dev/null || continue
    PYTHONPATH="$build/python/py312" "$py" bench/backtest_bench.py "$@"
    break
  done
fi
