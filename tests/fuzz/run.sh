#!/usr/bin/env bash
# Builds the dispatcher fuzzer with clang and runs it for at most a minute
# from the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: the fuzzer needs it" >&2
  exit 1
fi
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1" -DQEL_BUILD_FUZZ=ON \
  -DQEL_BUILD_BENCH=OFF -- qel_dispatch_fuzzer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tests/fuzz/corpus/* "$work/"
ASAN_OPTIONS=detect_leaks=0 QEL_NO_REALTIME=1 \
  build-fuzz/bin/qel_dispatch_fuzzer -max_total_time="${QEL_FUZZ_SECONDS:-60}" -max_len=2047 \
  -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 "$work"
