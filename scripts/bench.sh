#!/usr/bin/env bash
# Builds the optimised tree (with a bounded number of jobs: ZOR_BUILD_JOBS, default 4) and
# runs the benchmarks (all, or those named as arguments, e.g. `bench.sh blit heap`). Extra
# options for every benchmark go in ZOR_BENCH_ARGS (default: 5 interleaved repetitions; on a
# shared machine use --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true).
# Ends with one table of every ratio (work, peer, median ratio, best-of ratio, goal), also
# kept in build/default/bench-summary.txt to compare with the next run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${ZOR_BUILD_JOBS:-4}"
read -r -a extra <<<"${ZOR_BENCH_ARGS:---benchmark_repetitions=5 --benchmark_enable_random_interleaving=true}"
export ZOR_BENCH_SUMMARY="$root/build/default/bench-summary.tsv"
: >"$ZOR_BENCH_SUMMARY"
shopt -s nullglob
for b in build/default/bin/bench_*; do
  name=$(basename "$b")
  if (($#)) && [[ ! " $* " == *" ${name#bench_} "* ]]; then continue; fi
  echo "== $name"
  "$b" --benchmark_min_time=0.5 "${extra[@]}"
done
{
  echo "Summary ($(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)); ratio = ours / peer, goal (floor):"
  { printf 'program\twork\tpeer\tmedian\tbest\tgoal\n'; cat "$ZOR_BENCH_SUMMARY"; } | column -t -s $'\t'
} | tee build/default/bench-summary.txt
