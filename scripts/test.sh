#!/usr/bin/env bash
# Runs every test: the plain build, the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the thread tests under ThreadSanitizer, and a
# short run of the dispatcher fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

export QEL_NO_REALTIME=1
jobs=$(nproc)
started=$(date +%s)

echo "== plain build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DQEL_SANITIZE=address,undefined -DQEL_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer (thread tests)"
scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DQEL_SANITIZE=thread -DQEL_BUILD_BENCH=OFF -- qel_thread_tests qelengine qelrun
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -L thread -j "$jobs"

if [ -x tests/fuzz/run.sh ]; then
  echo "== dispatcher fuzzer"
  tests/fuzz/run.sh
fi

echo "== all tests passed in $(( $(date +%s) - started )) s"
