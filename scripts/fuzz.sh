#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short pass (seconds, default 30).
# Every target runs even when an earlier one fails; the script fails when any did, with the
# end of that target's log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-30}
# A UBSan report ends the run like a crash does (its default prints and goes on).
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
shopt -s nullglob
failed=()
for target in build/fuzz/bin/fuzz_*; do
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  log="build/fuzz/$name.log"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "fuzz/seeds/${name#fuzz_}" ]] && seeds=("fuzz/seeds/${name#fuzz_}")
  echo "fuzz: $name for ${seconds}s"
  if (cd build/fuzz && "$root/$target" -max_total_time="$seconds" -rss_limit_mb=4096 \
      "$root/$corpus" "${seeds[@]/#/$root/}" >"$root/$log" 2>&1); then
    tail -n 3 "$log"
  else
    tail -n 60 "$log"
    failed+=("$name")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
