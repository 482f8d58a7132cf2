/*
 * Decides where a taken-over session's chat would work and whether the chat can resume the session
 * itself. `take_over_folder` looks first for a run that owns the session's worktree, and otherwise
 * requires a folder with a git commit. A reason not to go on is returned as ordinary text, while a
 * failed lookup is returned as an error, so callers must tell the two apart.
 */
#include "sidecar/runs/session_takeover.h"

#include "sidecar/agents/agent_registry.h"
#include "sidecar/git/git_folder.h"
#include "sidecar/store/agent_run_repository.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

std::string normal_folder_text(const std::string& folder) {
  // This works on the text alone and does not resolve symbolic links: "/work/a/../b/" becomes
  // "/work/b", and "/" stays as it is.
  std::string normal = fs::path(folder).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

Result<TakeOverFolder> take_over_folder(Database& database, const AgentRunner& runner,
                                        const FoundSession& session) {
  TakeOverFolder place{normal_folder_text(session.project_dir), std::nullopt, std::nullopt};
  if (auto run_id = runner.run_of_worktree_folder(place.folder)) {
    auto run = database.with_connection(
        [&](Connection& connection) { return find_runner_run(connection, *run_id); });
    if (!run) return failure(run.error());
    // If the run id has no stored record, the folder is judged below like any other.
    if (*run) {
      auto refused = runner.why_worktree_cannot_be_restored(**run);
      if (!refused) return failure(refused.error());
      // The run is filled in even when its worktree is refused, so a present run does not mean the
      // take-over is possible.
      place.run = std::move(**run);
      place.refused = std::move(*refused);
      return place;
    }
  }
  std::error_code missing;
  if (!fs::is_directory(place.folder, missing)) {
    place.refused = "the session's folder " + place.folder + " is not a folder on this machine";
    return place;
  }
  // The chat works in a worktree of the folder, which needs a commit to start from.
  auto head = GitFolder(place.folder).head_commit();
  // A failed git query and a repository without commits give the same refusal.
  if (!head || !*head)
    place.refused =
        place.folder + " is not a git repository with a commit, so a chat has no worktree to work in";
  return place;
}

std::optional<std::string> why_not_resumed(const FoundSession& session, const std::string& chat_folder) {
  const AgentAdapter* agent = built_in_agent(session.adapter);
  if (agent == nullptr || !agent->resumes_sessions())
    return session.adapter + " sessions cannot be resumed from here";
  if (session.format == SessionFormat::kestrune)
    return "the " + session.adapter + " session " + session.id + " is not among " + session.adapter +
           "'s own session files";
  // Both sides are normalized, so a trailing slash alone does not prevent resuming.
  if (agent->resumes_only_in_own_folder() &&
      normal_folder_text(chat_folder) != normal_folder_text(session.project_dir))
    return session.adapter +
           " resumes a session only in the folder it was recorded in, and this chat works in a "
           "worktree of its own";
  return std::nullopt;
}

}  // namespace kestrune::sidecar
