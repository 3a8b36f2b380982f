#!/usr/bin/env bash
# The main job: builds the engine, plays the example patch through the default
# audio device (when there is one) while it records itself to build/example.wav,
# then prints the recording's duration and peak level.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -- qelengine qelrun
script=${1:-examples/play.qel}
rm -f build/example.wav
build/bin/qelrun --check --decode "$script"
if [ -f build/example.wav ]; then
  /usr/bin/python3 - build/example.wav <<'PY'
import array, sys, wave
with wave.open(sys.argv[1]) as w:
    frames, rate, channels = w.getnframes(), w.getframerate(), w.getnchannels()
    samples = array.array("h", w.readframes(frames))
peak = max((abs(s) for s in samples), default=0) / 32768.0
print(f"{sys.argv[1]}: {frames / rate:.3f} s, {channels} channels at {rate} Hz, peak {peak:.3f}")
PY
fi
