#!/usr/bin/env bash
# The main job: builds the optimised tree and runs the most complete program we have.
# Until the demo game exists this is the heap tour, which shows the engine heap and the
# handle table at work.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target heap_tour
exec build/default/bin/heap_tour "$@"
