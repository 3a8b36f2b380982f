#!/usr/bin/env bash
# Runs qelweb's browser tests against BUILD_DIR (default build/): installs the
# pinned client (puppeteer-core, never a browser of its own) with npm when the
# lock file changed, then drives Debian's chromium.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
cd "$here"
if [ ! -d node_modules/puppeteer-core ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund
fi
exec node qelweb_browser_test.mjs "$build"
