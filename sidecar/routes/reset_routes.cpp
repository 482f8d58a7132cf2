#include "sidecar/routes/reset_routes.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "sidecar/browser/browser_access.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/data_reset.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// What the server made under its data folder besides the database: the agents' worktrees, run
// files, scratch repositories and scratch run folders, exports, replays and the browser-access
// certificate.
constexpr std::array<std::string_view, 7> made_folders = {
    "worktrees", "runs", "scratch", "scratch-runs", "exports", "replays", "browser-access"};

Result<std::vector<std::string>> runs_under_way(Database& database) {
  return database.with_connection([](Connection& connection) -> Result<std::vector<std::string>> {
    auto statement = connection.prepare("SELECT id FROM agent_runs WHERE status IN ('queued', 'running')");
    if (!statement) return failure(statement.error());
    return collect_rows(*statement, [](Statement& row) { return row.text(0); });
  });
}

// Stops every run and waits, at most the stop's grace and a little more, until they have ended,
// so none writes into the emptied records or a removed worktree afterwards. Asked again while it
// waits: a goal's pipeline may start its next stage as a stopped one ends.
Result<void> stop_every_run(Database& database, AgentRunner& runner) {
  auto deadline = std::chrono::steady_clock::now() + runner.longest_stop();
  for (;;) {
    auto runs = runs_under_way(database);
    if (!runs) return failure(runs.error());
    for (const std::string& id : *runs) runner.stop(id);
    PoolCounts counts = runner.counts();
    if (runs->empty() && counts.active == 0 && counts.queued == 0) return {};
    if (std::chrono::steady_clock::now() >= deadline)
      return failure("Agents are still running after being stopped");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The worktrees go through git, so the repositories keep no registration of a removed folder (which
// would refuse the user's own deletion of its branch); the branches stay the user's.
Result<void> remove_worktrees(Database& database, AgentRunner& runner) {
  auto runs = database.with_connection([](Connection& connection) -> Result<std::vector<std::string>> {
    auto statement = connection.prepare(
        "SELECT id FROM agent_runs WHERE worktree IS NOT NULL AND repository IS NOT NULL"
        " AND remote_host_id IS NULL");
    if (!statement) return failure(statement.error());
    return collect_rows(*statement, [](Statement& row) { return row.text(0); });
  });
  if (!runs) return failure(runs.error());
  for (const std::string& id : *runs) (void)runner.remove_worktree(id, false);
  return {};
}

Result<ApiResponse> reset_data(Database& database, AgentRunner& runner, BrowserAccess& browser) {
  if (auto stopped = stop_every_run(database, runner); !stopped) return failure(stopped.error());
  if (auto removed = remove_worktrees(database, runner); !removed) return failure(removed.error());
  // Off with its setting, and its certificate goes below.
  browser.disable();
  if (auto emptied = empty_every_table(database); !emptied) return failure(emptied.error());
  const fs::path& data_folder = runner.settings().data_folder;
  for (std::string_view name : made_folders) {
    // remove_all takes symbolic links themselves, never what they point to, so nothing outside
    // the data folder (a project's folder least of all) is touched.
    std::error_code error;
    fs::remove_all(data_folder / name, error);
    if (error)
      return failure("Cannot remove " + std::string(name) + " from the data folder: " + error.message());
  }
  return ApiResponse{204, "", ""};
}

}  // namespace

std::vector<Route> reset_routes(const RouteContext& context) {
  Database& database = context.database;
  AgentRunner& runner = context.runner;
  BrowserAccess& browser = context.browser_access;
  return {
      {HttpMethod::post, "/api/reset",
       [&database, &runner, &browser](const ApiRequest&) { return reset_data(database, runner, browser); }},
  };
}

}  // namespace kestrune::sidecar
