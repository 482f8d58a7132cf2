// Agent output throughput: a fixture agent printing 100,000 short lines through the runner, which
// stores each line and sends the output to the /ws hub, against reading the same program's output
// from a pipe and doing nothing with it. Prints the ratio; absolute times vary too much between runs.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "bench_support.h"
#include "platform/subprocess.h"
#include "runner_bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;

constexpr const char* runner_name = "runner_100k_lines";
constexpr const char* pipe_name = "pipe_100k_lines";

sidecar::RunnerSettings keeping_every_line() {
  sidecar::RunnerSettings settings;
  // The transcript keeps every line, so the store does all of the work.
  settings.transcript_lines = 1'000'000;
  settings.transcript_bytes = 64 * 1024 * 1024;
  return settings;
}

// The runner with its agent, and a git repository for the runs to work in.
struct Bench : bench::OneAgentRunner {
  Bench()
      : OneAgentRunner("kestrune-runner-bench", "lines", "#!/bin/sh\nseq 1 100000\n", keeping_every_line()) {
    fs::create_directories(folder / "project");
    std::string git = "git -C '" + (folder / "project").string() + "' -c user.name=B -c user.email=b@b ";
    ok = ok && std::system((git + "init -q && " + git + "commit -q --allow-empty -m start").c_str()) == 0;
  }
};

void through_the_runner(benchmark::State& state, Bench* bench) {
  for (auto _ : state) {
    std::promise<bool> ended;
    sidecar::RunRequest request;
    request.run_id = "bench-run";
    request.adapter = "lines";
    request.role = "implement";
    request.prompt = "count";
    request.folder.repository = bench->folder / "project";
    request.owner = {"task", "bench", std::nullopt, std::nullopt};
    request.on_end = [&ended](const sidecar::RunEnd& end) { ended.set_value(end.succeeded); };
    if (!bench->runner->start(std::move(request)) || !ended.get_future().get()) {
      state.SkipWithError("the run failed");
      return;
    }
  }
}

void from_a_pipe(benchmark::State& state, Bench* bench) {
  for (auto _ : state) {
    platform::SpawnRequest spawn;
    spawn.argv = {bench->program.string(), "count"};
    spawn.null_standard_input = true;
    auto process = platform::spawn_with_pipes(spawn);
    if (!process) {
      state.SkipWithError("the program did not start");
      return;
    }
    process->standard_error.reset();
    char buffer[64 * 1024];
    std::size_t total = 0;
    for (ssize_t count; (count = ::read(process->standard_output.get(), buffer, sizeof buffer)) > 0;)
      total += static_cast<std::size_t>(count);
    int status = 0;
    ::waitpid(process->pid, &status, 0);
    benchmark::DoNotOptimize(total);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  if (!bench.ok) {
    std::fprintf(stderr, "agent_runner_bench: could not set up\n");
    return EXIT_FAILURE;
  }
  for (auto* benchmark : {benchmark::RegisterBenchmark(runner_name, through_the_runner, &bench),
                          benchmark::RegisterBenchmark(pipe_name, from_a_pipe, &bench)}) {
    benchmark->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
  }
  kestrune::bench::MedianReporter reporter;
  kestrune::bench::run_interleaved(argc, argv, reporter);

  if (!reporter.medians.contains(runner_name) || !reporter.medians.contains(pipe_name) ||
      reporter.medians[pipe_name] <= 0) {
    std::fprintf(stderr, "agent_runner_bench: no medians to compare\n");
    return EXIT_FAILURE;
  }
  std::printf("agent runner: 100,000 lines stored and sent / read from a pipe = %.2fx\n",
              reporter.medians[runner_name] / reporter.medians[pipe_name]);
  return EXIT_SUCCESS;
}
