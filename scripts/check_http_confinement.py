#!/usr/bin/env python3
"""Which stand-in sources see Boost.Beast or Boost.Asio, directly or through other headers.

Only the HTTP server (sidecar/http/), the servers of their own (the preview servers, the browser
access proxy) and the start-up that runs them may: everything else speaks the server's own request
and answer types, which keeps its compile time low. Each other source of sidecar/ is preprocessed
with the command the build recorded for it; a source that reaches a Beast or Asio header is named
with the include chain that got it there. Exits 1 when there is one.

    check_http_confinement.py <build folder>
"""
import concurrent.futures
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compile_cost_bench import compiler_arguments, recorded_command, source_folder  # noqa: E402

ALLOWED = (
    "sidecar/http/",
    "sidecar/preview/",
    "sidecar/browser/browser_access.cpp",
    "sidecar/server.cpp",
    "sidecar/main.cpp",
)
NETWORK_HEADERS = ("/boost/beast", "/boost/asio")


def include_tree(arguments, folder):
    """The header tree `-H` prints: (depth, path) in the order the preprocessor opened them."""
    run = subprocess.run(arguments + ["-E", "-H"], cwd=folder, check=True, capture_output=True, text=True)
    tree = []
    for line in run.stderr.splitlines():
        dots, _, path = line.partition(" ")
        if dots and set(dots) == {"."}:
            tree.append((len(dots), path))
    return tree


def first_chain(tree):
    """The includes that lead to the first Beast or Asio header, outermost first; empty when none."""
    path_so_far = []
    for depth, header in tree:
        path_so_far = path_so_far[: depth - 1] + [header]
        if any(marker in header for marker in NETWORK_HEADERS):
            return path_so_far
    return []


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: check_http_confinement.py <build folder>")
    build = os.path.abspath(sys.argv[1])
    root = source_folder(build)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as commands:
        entries = json.load(commands)

    sources = []
    for folder, _, files in os.walk(os.path.join(root, "sidecar")):
        for name in files:
            relative = os.path.relpath(os.path.join(folder, name), root)
            if name.endswith(".cpp") and not relative.startswith(ALLOWED):
                sources.append(relative)

    def chain_of(relative):
        source = os.path.join(root, relative)
        try:
            entry = recorded_command(entries, source)
        except SystemExit:
            return []  # not part of this build
        arguments = compiler_arguments(entry, source, os.devnull)
        return first_chain(include_tree(arguments, entry["directory"]))

    offenders = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for relative, chain in zip(sorted(sources), pool.map(chain_of, sorted(sources))):
            if chain:
                offenders += 1
                print(f"{relative}: " + " -> ".join(os.path.relpath(h, root) if h.startswith(root) else h
                                                      for h in chain))
    print(f"{len(sources)} sources checked, {offenders} see Beast or Asio")
    sys.exit(1 if offenders else 0)


if __name__ == "__main__":
    main()
