#!/usr/bin/env bash
# Configures and builds one build folder: build.sh FOLDER [cmake options...] [-- targets...]
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$1; shift
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
cmake -S . -B "$folder" -G Ninja "${options[@]}" >/dev/null
ninja -C "$folder" "$@"
