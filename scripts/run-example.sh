#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example backtest (offline: local stand-ins
# of the data service and of Bybit's instrument rules).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
PYTHONPATH="${BUILD_DIR:-build}/python/primary" /usr/bin/python3 examples/main.py
