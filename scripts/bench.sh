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
  if [[ $(basename "$benchmark") == desktop_* && -z "${DISPLAY:-}" ]]; then
    # The desktop program needs a display and a session bus: virtual ones when there are none.
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$benchmark" 2> >(grep -v '^dbus-daemon' >&2)
  else
    "$benchmark"
  fi
done
