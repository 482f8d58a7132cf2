#!/usr/bin/env python3
"""What one heavy source file costs to compile, against a file that includes only <string>.

Each file is compiled alone with the command the build recorded for it (for a file compiled in a
unity batch, its batch's command with the file in place of the batch), through the compiler itself
rather than ccache, and the processor time of each compile is measured. Prints every file's time,
their median and the median's ratio to the baseline's.

    compile_cost_bench.py <build folder>
"""
import json
import os
import resource
import shlex
import statistics
import subprocess
import sys
import tempfile

HEAVY_SOURCES = [
    "sidecar/routes/goal_routes.cpp",
    "sidecar/routes/task_routes.cpp",
    "sidecar/runs/agent_runner.cpp",
    "sidecar/http/http_listener.cpp",
    "src/host/startup.cpp",
]
GOAL_RATIO = 5.0


def recorded_command(entries, source):
    """The compile_commands.json entry that compiles `source`: its own, or its unity batch's."""
    for entry in entries:
        compiled = entry["file"]
        if compiled == source:
            return entry
        if "/Unity/unity_" in compiled:
            with open(compiled, encoding="utf-8") as batch:
                if f'#include "{source}"' in batch.read():
                    return entry
    raise SystemExit(f"no recorded command compiles {source}")


def compiler_arguments(entry, source, output):
    arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    # The launcher (env ... ccache) comes before the compiler; the compiler is the first word
    # after it that names a C++ compiler.
    start = next(i for i, word in enumerate(arguments) if os.path.basename(word) in ("c++", "g++", "clang++")
                 or os.path.basename(word).startswith(("g++-", "clang++-")))
    arguments = [source if word == entry["file"] else word for word in arguments[start:]]
    arguments[arguments.index("-o") + 1] = output
    return arguments


def only_own_includes(arguments):
    """`arguments` without the headers they force into every file (-include, as a precompiled header
    is used): the baseline includes <string> and nothing else."""
    kept = []
    words = iter(arguments)
    for word in words:
        if word == "-include":
            next(words)
        else:
            kept.append(word)
    return kept


def processor_seconds(arguments, folder):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(arguments, cwd=folder, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def source_folder(build):
    """The sources the build folder was configured from."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"{build} is not a configured build folder")


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: compile_cost_bench.py <build folder>")
    build = os.path.abspath(sys.argv[1])
    root = source_folder(build)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as commands:
        entries = json.load(commands)

    with tempfile.TemporaryDirectory() as scratch:
        output = os.path.join(scratch, "out.o")
        times = {}
        for relative in HEAVY_SOURCES:
            source = os.path.join(root, relative)
            entry = recorded_command(entries, source)
            times[relative] = processor_seconds(compiler_arguments(entry, source, output), entry["directory"])
            print(f"{relative}: {times[relative]:.2f} s")

        baseline_source = os.path.join(scratch, "baseline.cpp")
        with open(baseline_source, "w", encoding="utf-8") as baseline:
            baseline.write("#include <string>\n\nstd::string baseline_text() { return \"text\"; }\n")
        entry = recorded_command(entries, os.path.join(root, HEAVY_SOURCES[0]))
        arguments = only_own_includes(compiler_arguments(entry, baseline_source, output))
        baseline_time = statistics.median(processor_seconds(arguments, entry["directory"]) for _ in range(3))

    median = statistics.median(times.values())
    ratio = median / baseline_time
    print(f"baseline (only <string>, the same flags): {baseline_time:.2f} s")
    print(f"median of the {len(times)} heavy files: {median:.2f} s = {ratio:.1f}x the baseline"
          f" (goal: at most {GOAL_RATIO:.0f}x)")


if __name__ == "__main__":
    main()
