#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++ and Python), then the C++ suites
# again under AddressSanitizer and UndefinedBehaviorSanitizer (scripts/test-sanitize.sh), those
# that drive threads and connections under ThreadSanitizer (scripts/test-tsan.sh), then built
# with clang, with each fuzz target run briefly (scripts/test-clang.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
test_jobs=$(./scripts/test-jobs.sh)
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$test_jobs"
./scripts/test-sanitize.sh
./scripts/test-tsan.sh
./scripts/test-clang.sh
