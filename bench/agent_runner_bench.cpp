// Agent output throughput: a fixture agent printing 100,000 short lines through the runner, which
// stores each line and sends it to the /ws hub, against reading the same program's output from a
// pipe and doing nothing with it. Prints the ratio; absolute times vary too much between runs.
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
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/migrations.h"
#include "sidecar/store/schema.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;

constexpr const char* runner_name = "runner_100k_lines";
constexpr const char* pipe_name = "pipe_100k_lines";

// A database, hub, runner and a git repository for the runs to work in, in a folder of their own.
struct Bench {
  Bench() : folder(fs::temp_directory_path() / ("kestrune-runner-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(folder / "project");
    program = folder / "lines";
    std::ofstream(program) << "#!/bin/sh\nseq 1 100000\n";
    fs::permissions(program, fs::perms::owner_all);
    std::string git = "git -C '" + (folder / "project").string() + "' -c user.name=B -c user.email=b@b ";
    ok = std::system((git + "init -q && " + git + "commit -q --allow-empty -m start").c_str()) == 0;
    auto opened = sidecar::Database::open(folder / "bench.db");
    ok = ok && opened && apply_migrations(**opened, sidecar::schema_migrations());
    if (!ok) return;
    database = std::move(*opened);
    changes = std::make_unique<sidecar::OrderedChanges>(*database, hub);
    sidecar::RunnerSettings settings;
    settings.data_folder = folder / "data";
    settings.run_supervisor = KESTRUNE_RUN_SUPERVISOR_EXECUTABLE;
    // The transcript keeps every line, so the store does all of the work.
    settings.transcript_lines = 1'000'000;
    settings.transcript_bytes = 64 * 1024 * 1024;
    settings.run_settings = [this] {
      sidecar::RunSettings run;
      sidecar::CustomAgent agent;
      agent.id = agent.display_name = "lines";
      agent.command = program.string();
      run.custom_agents = {agent};
      return run;
    };
    runner = std::make_unique<sidecar::AgentRunner>(*changes, std::move(settings));
  }
  ~Bench() {
    runner.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  fs::path folder;
  fs::path program;
  bool ok = false;
  std::unique_ptr<sidecar::Database> database;
  sidecar::WebSocketHub hub;
  std::unique_ptr<sidecar::OrderedChanges> changes;
  std::unique_ptr<sidecar::AgentRunner> runner;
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
