/*
 * Starts a run whose printed text is its result, and wires the caller's callbacks to the runner's.
 * Output batches gather in a shared buffer as they arrive. At the end, `prepare_end` may turn an
 * empty success into a failure, `store_end` then stores the text of a success, and `on_end`
 * reports either outcome.
 */
#include "sidecar/runs/spec_agent_run.h"

#include <memory>
#include <mutex>

#include "sidecar/git/git_folder.h"
#include "sidecar/runs/stage_agents.h"

namespace kestrune::sidecar {

namespace {

struct CollectedOutput {
  std::mutex mutex;
  std::string text;
};

}  // namespace

RunResult<std::string> start_spec_agent_run(AgentRunner& runner, Database& database, SpecAgentRun run) {
  StageChoice stage = profile_stage(database, "", 0, runner.installed_clis());
  // The callbacks share ownership of the buffer, because they are still called after this function
  // has returned.
  auto output = std::make_shared<CollectedOutput>();
  RunRequest request;
  request.adapter = stage.agent;
  request.model = stage.model;
  request.role = std::move(run.role);
  request.prompt = std::move(run.prompt);
  request.folder = std::move(run.folder);
  request.owner = std::move(run.owner);
  request.store_output = [output](Connection&, std::string_view batch) -> Result<void> {
    std::lock_guard lock(output->mutex);
    // The room falls to zero at the limit and never below it, so later batches append nothing and
    // the run itself goes on.
    std::size_t room = largest_spec_agent_output - std::min(output->text.size(), largest_spec_agent_output);
    output->text.append(batch.substr(0, room));
    return {};
  };
  auto printed = [output](const RunEnd& end) {
    std::lock_guard lock(output->mutex);
    // A final answer reported by the agent wins over the collected text even when it is empty; the
    // collected text serves only when there is none.
    return end.result.value_or(output->text);
  };
  if (run.store_result) {
    // This runs before the end is stored, so `store_end` already sees the changed outcome and does
    // not call `store_result` for an empty document.
    request.prepare_end = [printed](RunEnd& end, const RunTokens&) {
      if (!end.succeeded || !printed(end).empty()) return;
      end.succeeded = false;
      end.message = "The agent ended without printing a document.";
    };
    request.store_end = [printed, store_result = std::move(run.store_result)](
                            Connection& connection, const RunEnd& end, const RunTokens&) -> Result<void> {
      if (!end.succeeded) return {};
      return store_result(connection, end.run_id, printed(end));
    };
  }
  if (run.on_end) {
    request.on_end = [printed, on_end = std::move(run.on_end)](const RunEnd& end) {
      on_end(end.succeeded, printed(end));
    };
  }
  return runner.start(std::move(request));
}

RunResult<RunFolder> scratch_folder(const std::filesystem::path& data_folder, std::string_view name) {
  RunFolder folder;
  folder.repository = data_folder / "scratch" / std::string(name);
  GitFolder scratch(folder.repository);
  auto head = scratch.head_commit();
  // The same name gives the same repository again, so a scratch folder that already has a commit
  // is reused untouched.
  if (head && *head) return folder;
  std::error_code error;
  std::filesystem::create_directories(folder.repository, error);
  // A repository that was initialized but never got its commit also comes through here, because
  // only a head commit counts as finished.
  auto made = scratch.init();
  if (made) made = scratch.commit_empty("Scratch repository");
  if (!made)
    return std::unexpected(
        RunRefusal{500, "SCRATCH_FAILED", "Cannot make a scratch repository: " + made.error().message});
  return folder;
}

}  // namespace kestrune::sidecar
