#!/usr/bin/env bash
# Checks the code's form: the front end against React's rules of hooks. A failure names the files
# and what mends them.
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
if ! (cd frontend && npx --no-install eslint --max-warnings 0 .); then
  echo "[form] the front end breaks the lint rules above; mend the code, or run 'cd frontend && npx eslint --fix .' for what it can mend itself" >&2
  status=1
fi
exit "$status"
