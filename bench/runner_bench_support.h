// What the runner benchmarks share: a database, hub and runner of their own in a scratch folder,
// with one custom agent, a shell script, for the runs to start. The program that includes this is
// built with KESTRUNE_RUN_SUPERVISOR_EXECUTABLE naming the run supervisor.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/migrations.h"
#include "sidecar/store/schema.h"

namespace kestrune::bench {

struct OneAgentRunner {
  // The folder is the temporary folder's `folder_name`-<pid>; the agent `agent_id` runs `script`.
  OneAgentRunner(std::string_view folder_name, const std::string& agent_id, std::string_view script,
                 sidecar::RunnerSettings settings = {})
      : folder(std::filesystem::temp_directory_path() /
               (std::string(folder_name) + "-" + std::to_string(::getpid()))),
        program(folder / agent_id) {
    std::filesystem::create_directories(folder);
    std::ofstream(program) << script;
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto opened = sidecar::Database::open(folder / "bench.db");
    ok = opened && apply_migrations(**opened, sidecar::schema_migrations());
    if (!ok) return;
    database = std::move(*opened);
    changes = std::make_unique<sidecar::OrderedChanges>(*database, hub);
    settings.data_folder = folder / "data";
    settings.run_supervisor = KESTRUNE_RUN_SUPERVISOR_EXECUTABLE;
    settings.run_settings = [agent_id, command = program.string()] {
      sidecar::RunSettings run;
      sidecar::CustomAgent agent;
      agent.id = agent.display_name = agent_id;
      agent.command = command;
      run.custom_agents = {agent};
      return run;
    };
    runner = std::make_unique<sidecar::AgentRunner>(*changes, std::move(settings));
  }
  ~OneAgentRunner() {
    runner.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  OneAgentRunner(const OneAgentRunner&) = delete;
  OneAgentRunner& operator=(const OneAgentRunner&) = delete;

  std::filesystem::path folder;
  std::filesystem::path program;
  bool ok = false;
  std::unique_ptr<sidecar::Database> database;
  sidecar::WebSocketHub hub;
  std::unique_ptr<sidecar::OrderedChanges> changes;
  std::unique_ptr<sidecar::AgentRunner> runner;
};

}  // namespace kestrune::bench
