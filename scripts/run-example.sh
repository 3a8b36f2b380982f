#!/usr/bin/env bash
# The main job: builds the engine and plays the example patch through qelrun.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -- qelengine qelrun
exec build/bin/qelrun --check --decode "${1:-examples/sound.qel}"
