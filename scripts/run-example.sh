#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
PYTHONPATH="${BUILD_DIR:-build}/python/primary" /usr/bin/python3 examples/main.py
