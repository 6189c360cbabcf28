#!/usr/bin/env bash
# Builds the optimised tree and runs the benchmarks (all, or those named as arguments).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
shopt -s nullglob
for b in build/default/bin/bench_*; do
  name=$(basename "$b")
  if (($#)) && [[ ! " $* " == *" ${name#bench_} "* ]]; then continue; fi
  echo "== $name"
  "$b" --benchmark_min_time=0.5
done
