// Swarms: several agents on one goal at once, each in a worktree of its own on its share of the
// project; once all have finished, their changes are checked for paths two of them changed and
// for work outside a share, and the verified changes wait for review as tasks of the goal. A swarm
// lives as long as the server: its runs and their tasks are stored, it is not.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/events/live_event_channel.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

inline constexpr int fewest_swarm_agents = 2;
inline constexpr int most_swarm_agents = 5;

// The shares of a project: "module" and "component" split it by top-level folders ("src/"), the
// files at its top going with the first share; "file" by files; "auto" by folders when it has two
// or more, else by files. At most `max_agents` shares, none empty.
std::vector<std::vector<std::string>> split_project(const std::vector<std::string>& files,
                                                    std::string_view strategy, int max_agents);

struct SwarmPartition {
  std::string id;
  std::string adapter;
  std::string description;
  std::string status;   // "running", "finished", "verified", "failed", "aborted"
  int merge_order = 0;  // its place among the swarm's partitions, from 0
  std::vector<std::string> share;
  std::string run_id;
  std::int64_t tokens_used = 0;
  // What its run changed, read once the run ended; unreadable when its worktree could not be read.
  std::vector<std::string> changed;
  bool unreadable = false;
  // The task its verified change waits for review under.
  std::optional<std::string> task_id;
};

struct Swarm {
  std::string id;
  std::string goal_id;
  std::string status;  // "running", "merging", "verifying", then "complete", "failed" or "aborted"
  std::string strategy;
  std::vector<SwarmPartition> partitions;
  std::vector<std::string> conflicts;  // paths changed by more than one partition
};

class GoalSwarms : public std::enable_shared_from_this<GoalSwarms> {
 public:
  GoalSwarms(Database& database, AgentRunner& runner, LiveEventChannel& events)
      : database_(database), runner_(runner), events_(events) {}

  RunResult<Swarm> deploy(std::string_view goal_id, int max_agents, std::string_view strategy);
  // The goal's latest swarm.
  std::optional<Swarm> of_goal(std::string_view goal_id) const;
  // Newest first, at most `limit`; with a status, only the swarms in it.
  std::vector<Swarm> list(const std::optional<std::string>& status, std::size_t limit) const;
  RunResult<Swarm> abort(std::string_view swarm_id);

 private:
  void partition_ended(const std::string& swarm_id, const std::string& partition_id,
                       const std::string& run_id, const RunEnd& end, std::int64_t tokens);
  // Merging and verifying, once every partition's run has ended.
  void reconcile(const std::string& swarm_id);
  // Each verified partition's change becomes a task of the goal waiting for review, which owns
  // the partition's run: it is reviewed, approved and landed as any implementation task is.
  // Answers the task id of each partition handed over.
  Result<std::map<std::string, std::string>> hand_over_for_review(const Swarm& swarm);
  void announce(const Swarm& swarm);

  Database& database_;
  AgentRunner& runner_;
  LiveEventChannel& events_;
  mutable std::mutex mutex_;
  std::map<std::string, Swarm, std::less<>> swarms_;
  std::vector<std::string> deployed_order_;  // swarm ids, oldest first
  std::map<std::string, std::string, std::less<>> latest_of_goal_;
};

}  // namespace kestrune::sidecar
