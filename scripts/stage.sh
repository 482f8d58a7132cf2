#!/usr/bin/env bash
# Runs one stage of the build or the tests and prints its time. A stage that runs past its share of
# the test budget says so while it runs, and again at each further share, so a slow or hung stage
# shows by name instead of as a silent stall.
#   stage.sh <name> <share in seconds> <command> [arguments...]
set -uo pipefail
name=${1:?usage: stage.sh <name> <share-seconds> <command...>}
share=${2:?usage: stage.sh <name> <share-seconds> <command...>}
shift 2

minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

started=$SECONDS
"$@" &
stage_pid=$!
# A Ctrl+C reaches the stage through the terminal; a TERM sent to this script is passed on.
trap 'kill -TERM "$stage_pid" 2>/dev/null' TERM

next_warning=$share
while kill -0 "$stage_pid" 2>/dev/null; do
  sleep 1
  elapsed=$((SECONDS - started))
  if ((elapsed > next_warning)); then
    echo "[stage] $name has run for $(minutes "$elapsed"), past its share of the test budget ($(minutes "$share"))" >&2
    next_warning=$((next_warning + share))
  fi
done
wait "$stage_pid"
status=$?

elapsed=$((SECONDS - started))
outcome=$([[ $status -eq 0 ]] && echo done || echo "FAILED (exit $status)")
echo "[stage] $name: $outcome in $(minutes "$elapsed") (share $(minutes "$share"))" >&2
exit "$status"
