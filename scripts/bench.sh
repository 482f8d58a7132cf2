#!/usr/bin/env bash
# Runs every benchmark program (*_bench) in the given binary folder, one after the other.
# Each prints ratios against a baseline it measures in the same run.
set -euo pipefail

bin_dir=${1:?usage: scripts/bench.sh <bin-dir>}
shopt -s nullglob
benchmarks=("$bin_dir"/*_bench)
if ((${#benchmarks[@]} == 0)); then
  echo "no benchmark programs (*_bench) in $bin_dir" >&2
  exit 1
fi
for benchmark in "${benchmarks[@]}"; do
  [[ -x "$benchmark" ]] || continue
  echo "== $(basename "$benchmark")"
  "$benchmark"
done
