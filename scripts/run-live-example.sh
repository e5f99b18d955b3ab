#!/usr/bin/env bash
# Installs what is missing, builds, and runs the live example (examples/live_example.py) fully
# offline: a LiveTestnet strategy against local stand-ins of the market-data service and of
# Bybit's testnet REST host and private stream. It refuses to start unless every host it uses
# is redirected to 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
PYTHONPATH="${BUILD_DIR:-build}/python/primary" /usr/bin/python3 examples/live_example.py
