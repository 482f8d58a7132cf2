// What the benchmark programs share: an in-process stand-in sidecar and medians of repetitions.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sidecar/server.h"

namespace kestrune::bench {

inline constexpr std::string_view internal_token = "0123456789abcdef";

// The stand-in on an ephemeral loopback port with a data folder of its own, removed afterwards.
class StandIn {
 public:
  StandIn()
      : data_folder_(std::filesystem::temp_directory_path() /
                     ("kestrune-bench-" + std::to_string(::getpid()) + "-" + std::to_string(next_id()))) {
    sidecar::ServerOptions options;
    options.internal_token = std::string(internal_token);
    options.data_folder = data_folder_;
    options.pages = std::make_shared<sidecar::FolderPageSource>(data_folder_ / "no-front-end");
    options.request_log = [](std::string_view) {};
    auto server = sidecar::Server::open(std::move(options));
    if (server && (*server)->start()) server_ = std::move(*server);
  }
  ~StandIn() {
    if (server_) server_->stop();
    std::error_code ignored;
    std::filesystem::remove_all(data_folder_, ignored);
  }
  bool running() const { return server_ != nullptr; }
  std::uint16_t port() const { return server_->port(); }
  const std::filesystem::path& data_folder() const { return data_folder_; }

 private:
  static int next_id() {
    static int id = 0;
    return id++;
  }
  std::filesystem::path data_folder_;
  std::unique_ptr<sidecar::Server> server_;
};

// Keeps the median of each benchmark's repetitions beside the usual console table.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

// Runs the registered benchmarks with their repetitions interleaved, so a noisy moment hits both
// sides of a ratio.
inline void run_interleaved(int argc, char** argv, MedianReporter& reporter) {
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave.data());
  int argument_count = static_cast<int>(arguments.size());
  benchmark::Initialize(&argument_count, arguments.data());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace kestrune::bench
