// What containment costs a run: from the runner's start to the agent's first line stored, and
// from a stop to the run's end (its whole tree gone), against spawning the same program bare,
// reading its first line from a pipe, then SIGTERM to its group and the leader's reaping. The
// fixture is a tree of 10 processes, 4 of them in sessions of their own, so the stop has a tree to
// end. Runs work in scratch folders, so git's worktree takes no part in the figures. Prints both
// ratios.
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
#include <thread>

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

// What the stop may cost against the bare kill.
constexpr double stop_goal = 2.0;

// The fixture leaves 5 children in its group and 4 in sessions of their own, then waits as the
// tree's tenth process. Its first line names the 10, leader first, the 4 in sessions last.
struct Bench : bench::OneAgentRunner {
  Bench()
      : OneAgentRunner("kestrune-containment-bench", "leaver",
                       "#!/bin/sh\n"
                       "tree=\n"
                       "for child in 1 2 3 4 5; do sleep 600 & tree=\"$tree $!\"; done\n"
                       "for child in 1 2 3 4; do setsid sleep 600 & tree=\"$tree $!\"; done\n"
                       "echo \"first $$$tree\"\n"
                       "exec sleep 600\n") {}
};

// The processes a first line names.
std::vector<pid_t> named_tree(std::string_view line) {
  std::istringstream words{std::string(line)};
  std::string word;
  words >> word;
  std::vector<pid_t> tree;
  for (pid_t pid = 0; words >> pid;) tree.push_back(pid);
  return tree;
}

// Waits until every process of the tree runs sleep: a stop that meets a process still starting
// waits for its start to finish, which is no part of what a stop costs.
bool whole(const std::vector<pid_t>& tree) {
  if (tree.size() != 10) return false;
  for (int look = 0; look < 2000; ++look) {
    bool all = true;
    for (pid_t pid : tree) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      all = all && std::getline(comm, name) && name == "sleep";
    }
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// One run: its start to its first line, then its stop to its end.
struct RunTimes {
  double start_seconds = 0;
  double stop_seconds = 0;
};

std::optional<RunTimes> one_run(Bench& bench) {
  auto first_line = std::make_shared<std::promise<std::string>>();
  auto output = std::make_shared<std::string>();
  std::promise<void> ended;
  sidecar::RunRequest request;
  request.run_id = "bench-run";
  request.adapter = "leaver";
  request.role = "implement";
  request.prompt = "go";
  request.folder.scratch = true;
  request.owner = {"mission", "bench", std::nullopt, std::nullopt};
  request.store_output = [first_line, output](sidecar::Connection&, std::string_view text) -> Result<void> {
    const bool had_line = output->find('\n') != std::string::npos;
    output->append(text);
    if (!had_line && output->find('\n') != std::string::npos)
      first_line->set_value(output->substr(0, output->find('\n')));
    return {};
  };
  request.on_end = [&ended](const sidecar::RunEnd&) { ended.set_value(); };
  const auto started = Clock::now();
  if (!bench.runner->start(std::move(request))) return std::nullopt;
  const std::string line = first_line->get_future().get();
  const auto first = Clock::now();
  const bool tree_whole = whole(named_tree(line));
  const auto stopping = Clock::now();
  if (!bench.runner->stop("bench-run")) return std::nullopt;
  ended.get_future().wait();
  const auto gone = Clock::now();
  if (!tree_whole) return std::nullopt;
  return RunTimes{std::chrono::duration<double>(first - started).count(),
                  std::chrono::duration<double>(gone - stopping).count()};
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
  const std::vector<pid_t> tree = named_tree(line);
  const bool tree_whole = whole(tree);
  // The bare way ends the group only; the children in sessions of their own are ended afterwards,
  // untimed.
  const auto stopping = Clock::now();
  ::kill(-process->pid, SIGTERM);
  int status = 0;
  ::waitpid(process->pid, &status, 0);
  const auto gone = Clock::now();
  for (std::size_t away = tree.size() >= 4 ? tree.size() - 4 : 0; away < tree.size(); ++away)
    ::kill(tree[away], SIGKILL);
  if (!tree_whole) return std::nullopt;
  return RunTimes{std::chrono::duration<double>(first - started).count(),
                  std::chrono::duration<double>(gone - stopping).count()};
}

void measured(benchmark::State& state, Bench* bench, bool through_runner, bool stop_part) {
  for (auto _ : state) {
    auto times = through_runner ? one_run(*bench) : one_bare_run(*bench);
    if (!times) {
      state.SkipWithError("the run did not start, or its tree did not");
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
  std::printf(
      "run containment: stop to tree gone (10 processes, 4 with setsid), runner / one group kill = %.2fx "
      "(goal <= %.0fx)\n",
      reporter.medians[runner_stop_name] / reporter.medians[bare_stop_name], stop_goal);
  return EXIT_SUCCESS;
}
