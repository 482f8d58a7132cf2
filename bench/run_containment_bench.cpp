// What containment costs a run: from the runner's start to the agent's first line stored, and
// from a stop to the run's end (its whole tree gone), against spawning the same program bare,
// reading its first line from a pipe, then SIGTERM to it and its reaping. The fixture leaves a
// child and a child in a session of its own, so the stop has a tree to end. Runs work in scratch
// folders, so git's worktree takes no part in the figures. Prints both ratios.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "bench_support.h"
#include "platform/subprocess.h"
#include "runner_bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using Clock = std::chrono::steady_clock;

constexpr const char* runner_start_name = "runner_start_to_first_line";
constexpr const char* bare_start_name = "bare_start_to_first_line";
constexpr const char* runner_stop_name = "runner_stop_to_tree_gone";
constexpr const char* bare_stop_name = "bare_kill_to_reaped";

// The fixture leaves a child and a child in a session of its own, then waits.
struct Bench : bench::OneAgentRunner {
  Bench()
      : OneAgentRunner("kestrune-containment-bench", "leaver",
                       "#!/bin/sh\nsleep 600 &\nchild=$!\nsetsid sleep 600 &\necho \"first $child $!\"\nexec "
                       "sleep 600\n") {}
};

// One run: its start to its first line, then its stop to its end.
struct RunTimes {
  double start_seconds = 0;
  double stop_seconds = 0;
};

std::optional<RunTimes> one_run(Bench& bench) {
  auto first_line = std::make_shared<std::promise<void>>();
  auto line_seen = std::make_shared<bool>(false);
  std::promise<void> ended;
  sidecar::RunRequest request;
  request.run_id = "bench-run";
  request.adapter = "leaver";
  request.role = "implement";
  request.prompt = "go";
  request.folder.scratch = true;
  request.owner = {"mission", "bench", std::nullopt, std::nullopt};
  request.store_output = [first_line, line_seen](sidecar::Connection&, std::string_view) -> Result<void> {
    if (!std::exchange(*line_seen, true)) first_line->set_value();
    return {};
  };
  request.on_end = [&ended](const sidecar::RunEnd&) { ended.set_value(); };
  const auto started = Clock::now();
  if (!bench.runner->start(std::move(request))) return std::nullopt;
  first_line->get_future().wait();
  const auto first = Clock::now();
  if (!bench.runner->stop("bench-run")) return std::nullopt;
  ended.get_future().wait();
  const auto gone = Clock::now();
  return RunTimes{std::chrono::duration<double>(first - started).count(),
                  std::chrono::duration<double>(gone - first).count()};
}

std::optional<RunTimes> one_bare_run(Bench& bench) {
  const auto started = Clock::now();
  platform::SpawnRequest spawn;
  spawn.argv = {bench.program.string(), "go"};
  spawn.null_standard_input = true;
  spawn.own_process_group = true;
  auto process = platform::spawn_with_pipes(spawn);
  if (!process) return std::nullopt;
  std::string line;
  for (char byte = 0; ::read(process->standard_output.get(), &byte, 1) == 1 && byte != '\n';) line += byte;
  const auto first = Clock::now();
  // The bare way ends the group only; the child in a session of its own is ended afterwards, untimed.
  ::kill(-process->pid, SIGTERM);
  int status = 0;
  ::waitpid(process->pid, &status, 0);
  const auto gone = Clock::now();
  std::istringstream words(line);
  std::string word;
  words >> word;
  for (pid_t left = 0; words >> left;) ::kill(left, SIGKILL);
  return RunTimes{std::chrono::duration<double>(first - started).count(),
                  std::chrono::duration<double>(gone - first).count()};
}

void measured(benchmark::State& state, Bench* bench, bool through_runner, bool stop_part) {
  for (auto _ : state) {
    auto times = through_runner ? one_run(*bench) : one_bare_run(*bench);
    if (!times) {
      state.SkipWithError("the run did not start");
      return;
    }
    state.SetIterationTime(stop_part ? times->stop_seconds : times->start_seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  if (!bench.ok) {
    std::fprintf(stderr, "run_containment_bench: could not set up\n");
    return EXIT_FAILURE;
  }
  const std::tuple<const char*, bool, bool> cases[] = {{runner_start_name, true, false},
                                                       {bare_start_name, false, false},
                                                       {runner_stop_name, true, true},
                                                       {bare_stop_name, false, true}};
  for (const auto& [name, through_runner, stop_part] : cases) {
    benchmark::RegisterBenchmark(name, measured, &bench, through_runner, stop_part)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  }
  kestrune::bench::MedianReporter reporter;
  kestrune::bench::run_interleaved(argc, argv, reporter);

  for (const char* name : {runner_start_name, bare_start_name, runner_stop_name, bare_stop_name}) {
    if (!reporter.medians.contains(name) || reporter.medians[name] <= 0) {
      std::fprintf(stderr, "run_containment_bench: no median for %s\n", name);
      return EXIT_FAILURE;
    }
  }
  std::printf("run containment: start to first line, runner / bare spawn = %.2fx\n",
              reporter.medians[runner_start_name] / reporter.medians[bare_start_name]);
  std::printf("run containment: stop to tree gone, runner / bare kill of the leader = %.2fx\n",
              reporter.medians[runner_stop_name] / reporter.medians[bare_stop_name]);
  return EXIT_SUCCESS;
}
