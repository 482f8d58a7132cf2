// Runs on a remote host, against a loopback sshd started here: a program printing 100,000 short
// lines through the remote executor against the same program run locally by the runner, and the
// start of a remote run that ends at once against a bare `true` over the same master connection.
// Prints the two ratios; absolute times vary too much between runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "bench_support.h"
#include "sidecar/remote/remote_hosts.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/runs/run_refusal.h"
#include "sidecar/store/migrations.h"
#include "sidecar/store/schema.h"
#include "tests/sidecar/support/ssh_server.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using namespace std::chrono_literals;

// Measures what running an agent over ssh adds, both for heavy output and for the bare start. A
// Bench object builds everything in one temporary folder: an ssh server, a git project, a
// database, a registered host and a runner that can reach it. Its run method starts one run and
// blocks until that run has ended, and the benchmarks are thin loops around it or around the open
// ssh access. main stops if the setup failed, and otherwise runs the benchmarks and divides their
// medians.
constexpr const char* remote_lines = "remote_100k_lines";
constexpr const char* local_lines = "local_100k_lines";
constexpr const char* remote_start = "remote_run_start";
constexpr const char* bare_ssh = "bare_ssh_true";

// The constructor returns at the first step that fails and sets ok only at its very end. Until ok
// is true, members such as runner and access may still be empty, so it has to be checked before
// anything else is used.
struct Bench {
  Bench() : folder(fs::temp_directory_path() / ("kestrune-remote-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(folder / "sshd");
    fs::create_directories(folder / "bin");
    // The host's stand-in for the demo agent: many lines, or none when asked for "quick".
    program = folder / "bin" / "kestrune-demo-agent";
    // The shell loop leaves the last argument in `last`, so the script relies on the prompt being
    // passed last: "quick" exits at once, anything else prints the lines. The temporary stream
    // closes at the end of this statement, so the file is complete and no longer open for writing
    // when it is first run.
    std::ofstream(program)
        << "#!/bin/sh\nfor last do :; done\n[ \"$last\" = quick ] && exit 0\nseq 1 100000\n";
    fs::permissions(program, fs::perms::owner_all);
    sshd = std::make_unique<sidecar::testing::SshServer>(folder / "sshd");
    // Puts the scratch bin folder first, so a lookup by name on the host finds the script written
    // above.
    sshd->use_path((folder / "bin").string() + ":/usr/bin:/bin");
    if (!sshd->start()) {
      std::fprintf(stderr, "remote_runs_bench: %s\n", sshd->failure().c_str());
      return;
    }
    project = sshd->home() / "project";
    fs::create_directories(project);
    // The name and address are given on the command line so that the commit works without any git
    // configuration. The empty commit gives the repository a HEAD.
    std::string git = "git -C '" + project.string() + "' -c user.name=B -c user.email=b@b ";
    if (std::system((git + "init -q && " + git + "commit -q --allow-empty -m start").c_str()) != 0) return;
    auto opened = sidecar::Database::open(folder / "bench.db");
    if (!opened || !apply_migrations(**opened, sidecar::schema_migrations())) return;
    database = std::move(*opened);
    hosts = std::make_unique<sidecar::RemoteHosts>(*database, folder / "data", sidecar::RemoteHostSettings{});
    auto added =
        hosts->add({"Bench box", "127.0.0.1", sshd->port(), sshd->user(), sshd->client_key().string()});
    // The order matters: add returns the id and the fingerprint, trust confirms that fingerprint,
    // and only then is the host probed. Each step runs only if the one before it succeeded.
    if (!added || !hosts->trust(added->id, added->fingerprint) || !hosts->probe(added->id)) return;
    host_id = added->id;
    auto connected = hosts->reach(host_id);
    if (!connected) return;
    access = std::move(*connected);

    changes = std::make_unique<sidecar::OrderedChanges>(*database, hub);
    sidecar::RunnerSettings settings;
    settings.data_folder = folder / "data";
    settings.run_supervisor = KESTRUNE_RUN_SUPERVISOR_EXECUTABLE;
    // Both limits lie well above one run's output: 100,000 lines, and 588,895 bytes for the
    // numbers 1 to 100000 with their line ends.
    settings.transcript_lines = 1'000'000;
    settings.transcript_bytes = 64 * 1024 * 1024;
    settings.run_settings = [this] {
      sidecar::RunSettings run;
      sidecar::CustomAgent agent;
      // run() asks for a local run by this id, so the two strings must stay equal.
      agent.id = agent.display_name = "lines";
      agent.command = program.string();
      run.custom_agents = {agent};
      return run;
    };
    // Captures this, as the settings callback above does, so the Bench must stay at its address
    // for as long as the runner lives.
    settings.reach_remote = [this](std::string_view id) -> sidecar::RunResult<sidecar::RemoteAccess> {
      auto reached = hosts->reach(id);
      if (!reached) return std::unexpected(sidecar::refusal_of(reached.error()));
      return std::move(*reached);
    };
    runner = std::make_unique<sidecar::AgentRunner>(*changes, std::move(settings));
    ok = true;
  }
  // The runner goes first because its callback uses hosts, then hosts, then the server they
  // connect to. The folder is removed last, without throwing if that fails.
  ~Bench() {
    runner.reset();
    hosts.reset();
    sshd.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // The callback refers to the local promise, which is sound because a started run is waited for
  // before returning. If the start is refused, && skips the wait, which might otherwise never end.
  // The run id is the same each time, so calls must follow one another.
  bool run(bool remote, const std::string& prompt) {
    std::promise<bool> ended;
    sidecar::RunRequest request;
    request.run_id = "bench-run";
    request.adapter = remote ? "demo" : "lines";
    request.role = "implement";
    request.prompt = prompt;
    request.folder.repository = project;
    if (remote) request.folder.remote_host_id = host_id;
    request.owner = {"task", "bench", std::nullopt, std::nullopt};
    request.on_end = [&ended](const sidecar::RunEnd& end) { ended.set_value(end.succeeded); };
    return runner->start(std::move(request)) && ended.get_future().get();
  }

  fs::path folder;
  fs::path program;
  fs::path project;
  std::string host_id;
  bool ok = false;
  // Declared in the order they are built on one another, since members are destroyed in reverse:
  // the runner before the changes, and those before the hub and the database.
  std::unique_ptr<sidecar::testing::SshServer> sshd;
  std::unique_ptr<sidecar::Database> database;
  std::unique_ptr<sidecar::RemoteHosts> hosts;
  std::optional<sidecar::RemoteAccess> access;
  sidecar::WebSocketHub hub;
  std::unique_ptr<sidecar::OrderedChanges> changes;
  std::unique_ptr<sidecar::AgentRunner> runner;
};

void lines_through(benchmark::State& state, Bench* bench, bool remote) {
  for (auto _ : state) {
    if (!bench->run(remote, "count")) {
      state.SkipWithError("the run failed");
      return;
    }
  }
}

void remote_run_start(benchmark::State& state, Bench* bench) {
  for (auto _ : state) {
    // The prompt makes the script exit before printing, which leaves the cost of starting and
    // ending a run.
    if (!bench->run(true, "quick")) {
      state.SkipWithError("the run failed");
      return;
    }
  }
}

void bare_ssh_true(benchmark::State& state, Bench* bench) {
  for (auto _ : state) {
    // Goes over the access opened during setup, so making that connection is not timed. The
    // command does nothing, so what remains is the round trip through ssh.
    auto ran = bench->access->run({"true"}, 30s);
    if (!ran || ran->status.code != 0) {
      state.SkipWithError("ssh failed");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  if (!bench.ok) {
    std::fprintf(stderr, "remote_runs_bench: could not set up\n");
    return EXIT_FAILURE;
  }
  for (auto* benchmark : {benchmark::RegisterBenchmark(remote_lines, lines_through, &bench, true),
                          benchmark::RegisterBenchmark(local_lines, lines_through, &bench, false)}) {
    // One pass is already a whole run of 100,000 lines, so the count is fixed at one and the
    // median comes from three repetitions.
    benchmark->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
  }
  for (auto* benchmark : {benchmark::RegisterBenchmark(remote_start, remote_run_start, &bench),
                          benchmark::RegisterBenchmark(bare_ssh, bare_ssh_true, &bench)}) {
    // These passes are short, so each repetition averages five of them.
    benchmark->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);
  }
  kestrune::bench::MedianReporter reporter;
  kestrune::bench::run_interleaved(argc, argv, reporter);

  for (const char* name : {remote_lines, local_lines, remote_start, bare_ssh}) {
    // Each of the four medians is a dividend or a divisor below, so a missing or zero one ends the
    // program by name instead of giving a meaningless ratio.
    if (!reporter.medians.contains(name) || reporter.medians[name] <= 0) {
      std::fprintf(stderr, "remote_runs_bench: no median for %s\n", name);
      return EXIT_FAILURE;
    }
  }
  std::printf("remote runs: 100,000 lines through the remote executor / through a local run = %.2fx\n",
              reporter.medians[remote_lines] / reporter.medians[local_lines]);
  std::printf(
      "remote runs: start of a remote run that ends at once / bare ssh true over the master = %.2fx\n",
      reporter.medians[remote_start] / reporter.medians[bare_ssh]);
  return EXIT_SUCCESS;
}
