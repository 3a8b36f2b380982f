#!/usr/bin/env bash
# Starts qelweb, the browser front end, on a live engine: installs what is
# missing, builds, and prints the address to open. Arguments go to qelweb
# (e.g. --port 8080). Ctrl+C ends it and the engine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -- qelweb qelengine >/dev/null
exec build/bin/qelweb "$@"
