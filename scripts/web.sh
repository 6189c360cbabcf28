#!/usr/bin/env bash
# GEM RUN in a browser page. Installs what the browser build needs (emscripten, Chromium,
# the page's npm packages), builds the demo's data natively, builds the web preset into
# build/web, then serves build/web on 127.0.0.1 (PORT, 8080 by default) and says where to
# open it.
#   bash scripts/web.sh            build and serve
#   bash scripts/web.sh --build    build only
#   bash scripts/web.sh --test     build, then run the page's browser tests
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mode=${1:-serve}
bash scripts/setup.sh --web
jobs=${ZOR_BUILD_JOBS:-$(nproc)}
# Debian's emscripten finds its node modules (acorn, ...) there.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# The demo's data comes from the native tools.
cmake --preset default >/dev/null
cmake --build --preset default --target demo_data -j "$jobs"
cmake --preset web >/dev/null
cmake --build --preset web -j "$jobs"
case "$mode" in
  --build) ;;
  --test)
    # Every page test (browser.mjs is what they share), each to its end.
    failed=0
    for t in tests/web/*.mjs; do
      [[ "$t" == */browser.mjs ]] && continue
      echo "== $t"
      node "$t" build/web || failed=1
    done
    exit "$failed"
    ;;
  serve | --serve) exec node web/serve.mjs build/web "${PORT:-8080}" ;;
  *)
    echo "usage: bash scripts/web.sh [--build | --test]" >&2
    exit 2
    ;;
esac
