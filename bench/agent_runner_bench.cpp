// Agent output throughput through the runner, which stores the output and sends it to the /ws hub:
// - a fixture agent printing 100,000 short lines, every one kept in the transcript, against
//   reading the same program's output from a pipe and doing nothing with it;
// - a flood of 200 MiB of 48-byte lines with the runner's own limits (the transcript keeps what
//   it holds at most, every byte is still decoded and streamed), against the same generator
//   piped into `cat > file`.
// Prints the ratios; absolute times vary too much between runs.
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
constexpr const char* runner_flood_name = "runner_200MiB_of_48_byte_lines";
constexpr const char* cat_flood_name = "cat_to_file_200MiB_of_48_byte_lines";
// What the stored and streamed flood may cost against `gen | cat > file`.
constexpr double flood_goal = 3.0;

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

// 200 MiB in lines of 47 characters and a newline.
struct FloodBench : bench::OneAgentRunner {
  FloodBench()
      : OneAgentRunner("kestrune-runner-flood-bench", "flood",
                       "#!/bin/sh\nyes 'Flood of agent output, 48 bytes with a newline.' | head -n " +
                           std::to_string(200 * 1024 * 1024 / 48) + "\n") {}
};

void through_the_runner(benchmark::State& state, bench::OneAgentRunner* bench, const char* adapter,
                        bool in_repository) {
  for (auto _ : state) {
    std::promise<bool> ended;
    sidecar::RunRequest request;
    request.run_id = "bench-run";
    request.adapter = adapter;
    request.role = "implement";
    request.prompt = "count";
    if (in_repository)
      request.folder.repository = bench->folder / "project";
    else
      request.folder.scratch = true;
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

void into_a_file(benchmark::State& state, FloodBench* bench) {
  const fs::path file = bench->folder / "flood.txt";
  for (auto _ : state) {
    platform::SpawnRequest spawn;
    spawn.argv = {"/bin/sh", "-c", "\"$0\" | cat > \"$1\"", bench->program.string(), file.string()};
    spawn.null_standard_input = true;
    auto process = platform::spawn_with_pipes(spawn);
    if (!process) {
      state.SkipWithError("the generator did not start");
      return;
    }
    int status = 0;
    ::waitpid(process->pid, &status, 0);
    std::error_code error;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        fs::file_size(file, error) != 200 * 1024 * 1024 / 48 * 48) {
      state.SkipWithError("the generator's output did not reach the file");
      return;
    }
    fs::remove(file, error);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  FloodBench flood;
  if (!bench.ok || !flood.ok) {
    std::fprintf(stderr, "agent_runner_bench: could not set up\n");
    return EXIT_FAILURE;
  }
  for (auto* benchmark :
       {benchmark::RegisterBenchmark(runner_name, through_the_runner, &bench, "lines", true),
        benchmark::RegisterBenchmark(pipe_name, from_a_pipe, &bench),
        benchmark::RegisterBenchmark(runner_flood_name, through_the_runner, &flood, "flood", false),
        benchmark::RegisterBenchmark(cat_flood_name, into_a_file, &flood)}) {
    benchmark->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
  }
  kestrune::bench::MedianReporter reporter;
  kestrune::bench::run_interleaved(argc, argv, reporter);

  for (const char* name : {runner_name, pipe_name, runner_flood_name, cat_flood_name}) {
    if (!reporter.medians.contains(name) || reporter.medians[name] <= 0) {
      std::fprintf(stderr, "agent_runner_bench: no median for %s\n", name);
      return EXIT_FAILURE;
    }
  }
  std::printf("agent runner: 100,000 lines stored and sent / read from a pipe = %.2fx\n",
              reporter.medians[runner_name] / reporter.medians[pipe_name]);
  std::printf(
      "agent runner: 200 MiB of 48-byte lines stored and streamed / gen | cat > file = %.2fx (goal <= "
      "%.0fx)\n",
      reporter.medians[runner_flood_name] / reporter.medians[cat_flood_name], flood_goal);
  return EXIT_SUCCESS;
}
