#!/usr/bin/env bash
# Runs one fuzz target for SECONDS (default 600) under libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, building it with clang first:
#     scripts/fuzz.sh TARGET [SECONDS]
# TARGET is a file name of tests/fuzz without "_fuzz.cpp" (json, numbers, datasource,
# exchange_keys, management, ws_messages, rest_replies). The corpus grows in
# <build>/fuzz-corpus/TARGET; a crashing input lands in <build>/fuzz-crashes/TARGET/ and fails
# the script: fix the fault, then keep the input in tests/fuzz/regressions/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-600}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# Debug info would otherwise tie every cache entry to the build folder.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The g++, sanitizer and clang builds share one cache: room for all three, or each evicts the others.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-16G}
build_dir=${FUZZ_BUILD_DIR:-build-clang}
[ -f "$build_dir/build.ninja" ] || ./scripts/configure-clang.sh "$build_dir"
# Instrumented objects take about twice the compiler memory: at most one job per 2 GiB free.
./scripts/build-within-memory.sh 2 "$build_dir" --target "${target}_fuzz" korvane_fuzz_seeds

corpus=$build_dir/fuzz-corpus/$target
crashes=$build_dir/fuzz-crashes/$target
mkdir -p "$corpus" "$crashes" "tests/fuzz/regressions/$target"
echo "fuzzing $target for $seconds s"
log=$build_dir/fuzz-$target.log
status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$build_dir/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$crashes/" \
  "$corpus" "$build_dir/fuzz-seeds/$target" "tests/fuzz/regressions/$target" > "$log" 2>&1 || status=$?
# The progress lines stay in the log; the summary and any report are shown.
grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|RELOAD)' "$log" | tail -n 60
if ((status != 0)) || [ -n "$(ls -A "$crashes")" ]; then
  echo "fuzz target $target failed (exit $status): see $log and $crashes"
  exit 1
fi
