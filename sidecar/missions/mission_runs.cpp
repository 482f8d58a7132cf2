#include "sidecar/missions/mission_runs.h"

#include <filesystem>
#include <memory>

#include "sidecar/http/api_message.h"
#include "sidecar/missions/mission_result.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// What the mission's run keeps while it goes: its output, read for the result.
struct MissionProgress {
  std::string output;
  bool changed_nothing = false;  // a write run that ended well without changing a file
};

// What went wrong in a mission that ended well, said above its result so it does not read as a
// plain success: no file changed where it was to write, and what the agent's tool warned of.
std::string outcome_notice(const MissionProgress& progress, const std::vector<std::string>& warnings) {
  std::string notice;
  if (progress.changed_nothing) notice += "> **The agent changed no file.**\n";
  for (const std::string& warning : warnings) {
    std::string line = warning.substr(0, warning.find('\n'));
    notice += (notice.empty() ? "" : ">\n") + std::string("> ") + line + "\n";
  }
  return notice.empty() ? notice : notice + "\n";
}

}  // namespace

RunRequest mission_run_request(AgentRunner& runner, MissionRepository& missions, const Mission& mission,
                               const std::vector<std::string>& attached,
                               const std::optional<std::string>& follow_up,
                               const std::optional<Project>& project) {
  RunRequest request;
  request.run_id = mission.id;
  request.adapter = mission.assigned_adapter;
  request.role = "mission";
  request.edits = mission.sandbox_write;  // research missions only read
  request.prompt = mission_prompt({mission.mode, mission.intent, attached, mission.sandbox_write, follow_up});
  request.model = mission.assigned_model;
  if (project) {
    request.folder.repository = project->directory;
    request.folder.remote_host_id = project->remote_host_id;
    request.folder.read_only = !mission.sandbox_write;
    // The result names this branch, so it is set here rather than left to the runner's default.
    if (mission.sandbox_write) request.folder.branch = mission_branch(mission.id);
  } else
    request.folder.scratch = true;
  request.owner = {"mission", mission.id, std::nullopt, std::nullopt};
  request.stop_message = "Mission stopped by user";
  if (auto images = missions.images(mission.id); images) {
    for (MissionImage& image : *images)
      request.images.push_back({std::move(image.media_type), std::move(image.bytes)});
  }

  auto progress = std::make_shared<MissionProgress>();
  std::size_t most = runner.settings().transcript_bytes;
  request.store_output = [progress, most](Connection&, std::string_view output) -> Result<void> {
    if (progress->output.size() < most)
      progress->output.append(output.substr(0, most - progress->output.size()));
    return {};
  };
  std::string id = mission.id;
  // The agent that runs the mission, which prices it.
  auto adapter = std::make_shared<std::string>(mission.assigned_adapter);
  request.store_start = [id, adapter](Connection& connection, std::string_view ran) -> Result<void> {
    if (ran == *adapter) return {};
    *adapter = ran;
    return set_mission_adapter(connection, id, ran);
  };
  std::string intent = mission.intent;
  bool write_run = mission.sandbox_write && project.has_value();
  // Whether the write run's branch holds a change of its own; a branch without one is removed.
  auto kept_branch = std::make_shared<bool>(false);
  // A write run's change is committed on the mission's own branch before the end is stored, so it
  // is there once the mission reads complete; a stopped or failed run's work is kept there too.
  request.prepare_end = [&runner, id, intent, write_run, kept_branch, progress](RunEnd& end,
                                                                                const RunTokens&) {
    if (!write_run) return;
    // Unreadable work is kept rather than lost with its branch.
    auto keep_unless_empty = [&] {
      auto diff = runner.diff(id);
      *kept_branch = !diff || !diff->files.empty();
      if (end.succeeded) progress->changed_nothing = diff && diff->files.empty();
    };
    auto git = runner.worktree_git(id);
    if (!git) {
      if (!end.succeeded) return;
      end.succeeded = false;
      end.message = "The mission's change could not be committed: " + git.error().message;
      return;
    }
    std::string message = "Mission " + id + ": " + intent.substr(0, intent.find('\n')).substr(0, 72);
    if (!end.succeeded) message += "\n\nUnfinished: " + end.message;
    auto committed = git->commit_all(message);
    keep_unless_empty();
    if (!committed && !end.succeeded) return;
    if (!committed) {
      end.succeeded = false;
      end.message = "The mission's change could not be committed: " + committed.error().message;
    }
  };
  request.store_end = [progress, id, adapter, kept_branch](Connection& connection, const RunEnd& end,
                                                           const RunTokens& tokens) -> Result<void> {
    MissionEnd stored;
    stored.tokens_in = tokens.tokens_in;
    stored.tokens_out = tokens.tokens_out;
    stored.cost_estimate_json =
        dump_json(mission_cost_estimate(*adapter, tokens.tokens_in, tokens.tokens_out, tokens.cost_usd));
    if (end.succeeded) {
      MissionOutcome outcome = mission_outcome(end.result.value_or(progress->output));
      stored.status = "complete";
      if (*kept_branch) outcome.content += mission_branch_note(mission_branch(id));
      stored.result_content = outcome_notice(*progress, end.warnings) + outcome.content;
      stored.result_summary = std::move(outcome.summary);
      stored.key_findings = dump_json(outcome.key_findings);
    } else {
      stored.status = end.stopped ? "stopped" : "failed";
      stored.error = end.message;
    }
    auto kept = store_mission_end(connection, id, stored);
    if (!kept) return failure(kept.error());
    return {};
  };
  // The folder goes once the run has ended; a write run's branch stays while it holds a change.
  request.on_end = [&runner, id, kept_branch, scratch = !project.has_value()](const RunEnd&) {
    if (scratch) {
      std::error_code error;
      fs::remove_all(runner.scratch_folder(id), error);
      return;
    }
    (void)runner.remove_worktree(id, !*kept_branch);
  };
  return request;
}

}  // namespace kestrune::sidecar
