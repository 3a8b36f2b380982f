#!/usr/bin/env bash
# Runs every test: the plain build, the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the thread tests under ThreadSanitizer, and a
# short run of the fuzzers. Prints one line per stage; the full output of each
# stage goes to build-logs/, and a failing stage prints what failed.
set -euo pipefail
cd "$(dirname "$0")/.."
logs=build-logs
mkdir -p "$logs"

export QEL_NO_REALTIME=1
jobs=$(nproc)
started=$(date +%s)

# stage LOG-NAME DESCRIPTION COMMAND... : runs COMMAND with its output in the log.
stage() {
  local log="$logs/$1.log" what=$2 begun
  shift 2
  begun=$(date +%s)
  if "$@" >"$log" 2>&1; then
    local summary
    summary=$(grep -E "tests passed|^Done [0-9]+ runs|^#[0-9]+ *DONE" "$log" | tail -n 1 || true)
    printf '   ok  %-48s %4d s  %s\n' "$what" $(( $(date +%s) - begun )) "$summary"
  else
    printf 'FAILED %-47s %4d s  (full log: %s)\n' "$what" $(( $(date +%s) - begun )) "$log"
    if grep -q "The following tests FAILED" "$log"; then
      # The output of each failed test, then ctest's list.
      awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .*(\*\*\*|Failed|Timeout|Exception)/{show=1}
           /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* Passed/{show=0} show' "$log" | tail -n 300
      sed -n '/The following tests FAILED/,$p' "$log"
    else
      tail -n 120 "$log"
    fi
    exit 1
  fi
}

stage install-deps "installing what is missing" scripts/install-deps.sh

stage plain-build "plain build" scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2
stage plain-tests "plain suite" ctest --test-dir build --output-on-failure -j "$jobs"
stage browser-tests "qelweb in chromium (headless)" tests/web/run.sh build

stage asan-build "ASan/UBSan build" scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DQEL_SANITIZE=address,undefined -DQEL_BUILD_BENCH=OFF
stage asan-tests "suite under ASan/UBSan" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir build-asan --output-on-failure -j "$jobs"

stage tsan-build "TSan build (thread, callback tests)" scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DQEL_SANITIZE=thread -DQEL_BUILD_BENCH=OFF -- qel_thread_tests \
  qel_audio_engine_tests qelengine qelrun qel_mididevices_tests qel_midi_e2e_tests qel_vst_tests
stage tsan-tests "thread tests under TSan" env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -L thread -j "$jobs"
stage tsan-callback "callback-mode tests under TSan" \
  env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/rig/tsan.supp \
  ctest --test-dir build-tsan --output-on-failure -R '^(CallbackCycle|StreamEngine)\.' -j "$jobs"
# MIDI input's ring between the JACK thread and the control thread, and the
# plug-in editors' own thread. The output tests stay out: slowed this much,
# the JACK clients run late and JACK itself loses messages in flight.
stage tsan-devices "MIDI and plug-in tests under TSan" \
  env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/rig/tsan.supp \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R '^(MidiWithoutServer\.|MidiOverJack\.(Input|AFullRing)|MidiThroughTheEngine\.NotesAndSysex|VstEffects\.|Editors\.|NoDisplay\.)'

if [ -x tests/fuzz/run.sh ]; then
  stage fuzzers "fuzzers (bounded runs)" tests/fuzz/run.sh
fi

echo "== all tests passed in $(( $(date +%s) - started )) s; logs in $logs/"
