#!/usr/bin/env bash
# Runs one stage of the build or the tests and prints its time. A stage that runs past its share of
# the test budget says so while it runs, and one that runs past twice its share is ended with a
# message, so a hang shows as a failure naming the stage rather than as a silent stall.
#   stage.sh <name> <share in seconds> <command> [arguments...]
# KESTRUNE_STAGE_LIMITS=off keeps the messages but ends nothing.
set -uo pipefail
name=${1:?usage: stage.sh <name> <share-seconds> <command...>}
share=${2:?usage: stage.sh <name> <share-seconds> <command...>}
shift 2

minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

started=$SECONDS
# The stage runs in a process group of its own, so ending it ends everything it started.
set -m
"$@" &
stage_pid=$!
set +m
# Being in a group of its own, the stage would not see a Ctrl+C at the terminal: pass it on.
trap 'kill -INT -- "-$stage_pid" 2>/dev/null' INT
trap 'kill -TERM -- "-$stage_pid" 2>/dev/null' TERM

warned=false
ended=false
while kill -0 "$stage_pid" 2>/dev/null; do
  sleep 1
  elapsed=$((SECONDS - started))
  if ! $warned && ((elapsed > share)); then
    warned=true
    echo "[stage] $name has run past its share of the test budget ($(minutes "$share"))" >&2
  fi
  if ! $ended && ((elapsed > 2 * share)) && [[ "${KESTRUNE_STAGE_LIMITS:-on}" != off ]]; then
    ended=true
    echo "[stage] $name has run for twice its share: ending it" >&2
    kill -TERM -- "-$stage_pid" 2>/dev/null
    (sleep 10 && kill -KILL -- "-$stage_pid" 2>/dev/null) &
  fi
done
wait "$stage_pid"
status=$?

elapsed=$((SECONDS - started))
outcome=$([[ $status -eq 0 ]] && echo done || echo "FAILED (exit $status)")
echo "[stage] $name: $outcome in $(minutes "$elapsed") (share $(minutes "$share"))" >&2
exit "$status"
