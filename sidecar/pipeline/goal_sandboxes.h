// A goal's isolated workspace: the worktrees its runs worked in, never the project's own folder
// until the user applies them. Lists what the runs changed, merges the approved work into the
// goal's target branch once, and discards the worktrees with their branches.
#pragma once

#include <string_view>
#include <vector>

#include "sidecar/events/live_event_channel.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

class GoalSandboxes {
 public:
  GoalSandboxes(Database& database, AgentRunner& runner, LiveEventChannel& events)
      : database_(database), runner_(runner), events_(events) {}

  // Every file the goal's runs changed, each path once (the latest run's change of it).
  RunResult<std::vector<ChangedFile>> changes(std::string_view sandbox_id);
  // The goal's approved work merged into its target branch, once; only for a goal that is done.
  // A conflict, or the user's uncommitted edits of files the merge touches, refuse it with nothing
  // changed. Afterwards the goal names where its work landed and its worktrees are cleared.
  RunResult<void> apply(std::string_view sandbox_id);
  // Removes the goal's worktrees and their branches and unlinks the workspace from the goal.
  RunResult<void> discard(std::string_view sandbox_id);

 private:
  struct Owner;
  RunResult<Owner> owner_of(std::string_view sandbox_id);

  Database& database_;
  AgentRunner& runner_;
  LiveEventChannel& events_;
};

}  // namespace kestrune::sidecar
