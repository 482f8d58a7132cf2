#!/usr/bin/env bash
# Checks the code's form: the C++ sources against .clang-format, the front end against React's
# rules of hooks. A failure names the files and the command that mends them.
set -uo pipefail
cd "$(dirname "$0")/.."

status=0

# clang-format names each file it would change in a warning of its own.
mapfile -t unformatted < <(git ls-files -z -- '*.cpp' '*.h' '*.c' |
  xargs -0 -n 100 clang-format --style=file --dry-run 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if ((${#unformatted[@]})); then
  printf '[form] not formatted as .clang-format says: %s\n' "${unformatted[@]}" >&2
  echo "[form] mend them with: clang-format -i ${unformatted[*]}" >&2
  status=1
fi

if ! (cd frontend && npx --no-install eslint --max-warnings 0 .); then
  echo "[form] the front end breaks the lint rules above; mend the code, or run 'cd frontend && npx eslint --fix .' for what it can mend itself" >&2
  status=1
fi
exit "$status"
