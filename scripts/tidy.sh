#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy on the engine's own sources (libraries, platform
# layer, tools, examples; not tests, benchmarks or fuzz targets), using the compile database
# of a configured build (default: build/ci). Any finding fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build/ci}
[[ -f "$build/compile_commands.json" ]] || { echo "tidy: no $build/compile_commands.json"; exit 1; }
mapfile -t files < <(git ls-files 'core/*.cpp' 'platform/*.cpp' 'ZORUFS/*.cpp' 'math/*.cpp' \
  'tools/*.cpp' 'examples/*.cpp' 'sound/*.cpp' 'events/*.cpp' 'ZORVIDEO/*.cpp' 'ZORAVI/*.cpp' \
  'drivers/*.cpp' 'devices/*.cpp' 'kitdrivers/*.cpp' | grep -v 'gen_sine_table')
echo "tidy: ${#files[@]} files"
run-clang-tidy -quiet -p "$build" -j "$(nproc)" "${files[@]/#/$root/}" >"$build/tidy.log" 2>&1 ||
  { grep -E 'error:|warning:' "$build/tidy.log" | sort -u | head -n 50; echo "tidy: failed"; exit 1; }
echo "tidy: clean"
