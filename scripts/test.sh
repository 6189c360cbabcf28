#!/usr/bin/env bash
# Installs what is missing, checks the sources' format and that system headers stay in
# the folders that meet the operating system, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs clang-tidy on the compile database, builds the API
# reference, runs every test, then the fuzz targets' short smoke pass, then the browser
# build and its page tests in headless Chromium.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/check_format.sh
bash scripts/check_headers.sh
cmake --preset ci >/dev/null
cmake --build --preset ci
bash scripts/tidy.sh build/ci
bash scripts/docs.sh
jobs=$(nproc)
ctest --preset ci -j "$jobs" --timeout 600
# The threaded parts' tests once more under ThreadSanitizer.
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan -j "$jobs" --timeout 600 -L 'events|sound|music'
if [[ -f fuzz/CMakeLists.txt && "${ZOR_SKIP_FUZZ:-}" != 1 ]]; then
  bash scripts/fuzz.sh 30
fi
# GEM RUN in a browser page: the web build, then its tests in headless Chromium.
if [[ "${ZOR_SKIP_WEB:-}" != 1 ]]; then
  bash scripts/web.sh --test
fi
