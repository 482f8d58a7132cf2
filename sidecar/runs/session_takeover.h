// Whether a session found on this machine can be taken over here, and whether the chat that takes
// it over resumes it as its CLI's own session or starts afresh with its transcript. Decided here
// alone: for the list, for the import that a take-over is, and for every reply of the chat.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/sessions/found_sessions.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct TakeOverFolder {
  std::string folder;  // the session's folder, in normal form
  // The run of this system's in whose worktree the session was recorded.
  std::optional<RunnerRun> run;
  // Why a chat cannot go on with the session here; none when it can.
  std::optional<std::string> refused;
};

// A folder's text in one form, so two spellings of a folder compare equal.
std::string normal_folder_text(const std::string& folder);

// Where a take-over of `session` works: a worktree of the session's own folder (a git repository
// with a commit), or, for a session recorded in a run's worktree, that worktree while it or its
// branch is still there.
Result<TakeOverFolder> take_over_folder(Database& database, const AgentRunner& runner,
                                        const FoundSession& session);

// Why a chat working in `chat_folder` cannot resume `session` as its CLI's own; none when it can.
std::optional<std::string> why_not_resumed(const FoundSession& session, const std::string& chat_folder);

}  // namespace kestrune::sidecar
