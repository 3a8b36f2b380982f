#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for a bounded time from its
# seed corpus: the dispatcher for at most a minute, the OSC parser and the
# SMF reader for 20 s each.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: the fuzzer needs it" >&2
  exit 1
fi
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1" -DQEL_BUILD_FUZZ=ON \
  -DQEL_BUILD_BENCH=OFF -- qel_dispatch_fuzzer qel_osc_fuzzer qel_smf_fuzzer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dispatch" "$work/osc" "$work/smf"
cp tests/fuzz/corpus/* "$work/dispatch/"
cp tests/fuzz/osc_corpus/* "$work/osc/"
cp tests/fuzz/smf_corpus/* "$work/smf/"
ASAN_OPTIONS=detect_leaks=0 QEL_NO_REALTIME=1 \
  build-fuzz/bin/qel_dispatch_fuzzer -max_total_time="${QEL_FUZZ_SECONDS:-60}" -max_len=2047 \
  -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 "$work/dispatch"
ASAN_OPTIONS=detect_leaks=1 \
  build-fuzz/bin/qel_osc_fuzzer -max_total_time="${QEL_OSC_FUZZ_SECONDS:-20}" -max_len=10000 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work/osc"
ASAN_OPTIONS=detect_leaks=1 \
  build-fuzz/bin/qel_smf_fuzzer -max_total_time="${QEL_SMF_FUZZ_SECONDS:-20}" -max_len=65536 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work/smf"
