#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short pass (seconds, default 30).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
shopt -s nullglob
for target in build/fuzz/bin/fuzz_*; do
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "fuzz/seeds/${name#fuzz_}" ]] && seeds=("fuzz/seeds/${name#fuzz_}")
  echo "fuzz: $name for ${seconds}s"
  (cd build/fuzz && "$root/$target" -max_total_time="$seconds" -rss_limit_mb=4096 \
      "$root/$corpus" "${seeds[@]/#/$root/}" 2>&1 | tail -n 3)
done
