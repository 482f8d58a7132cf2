// Goals: requests the pipeline turns into specifications and tasks, with their attached images.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

struct Goal {
  std::string id;
  std::string title;
  std::string description;
  std::string status;
  std::optional<std::string> current_stage;
  std::optional<std::string> project_id;
  std::optional<std::string> sandbox_id;
  std::int64_t progress_percent = 0;
  std::string pipeline_profile_id;
  std::string target_branch;
  std::string optimization_strategy;
  bool auto_model = false;
  std::optional<std::string> paper_id;
  std::int64_t image_count = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> launch_adapter;  // runs every stage in place of the profile's agents
  // Where the approved work was merged; why the last merge was refused.
  std::optional<std::string> landed_branch = std::nullopt;
  std::optional<std::string> landed_commit = std::nullopt;
  std::optional<std::string> landing_error = std::nullopt;
  // Branches of the goal's agents kept because no other branch holds their commits.
  std::vector<std::string> kept_branches = {};
};

struct GoalImage {
  std::string media_type;
  std::string bytes;
};

struct NewGoal {
  std::string title;
  std::string description;
  std::optional<std::string> project_id;
  std::string pipeline_profile_id;
  std::string target_branch;
  std::string optimization_strategy;
  bool auto_model = false;
  std::optional<std::string> paper_id;
  std::vector<GoalImage> images;
  bool sandbox = false;  // works in an isolated workspace of its own
  std::optional<std::string> launch_adapter;
};

// How a status change ended: the goal as it stands now (null when there is no such goal), and
// whether this change moved it.
struct GoalTransition {
  std::optional<Goal> goal;
  bool changed = false;
};

struct GoalFilter {
  std::optional<std::string> status;
  std::optional<std::string> project_id;
  std::optional<std::string> paper_id;
  std::int64_t limit = 50;
};

struct Landed {
  std::string branch;
  std::string commit;
};

// For changes made inside a larger transaction.
Result<std::optional<Goal>> find_goal(Connection& connection, std::string_view id);
// One conditional change of status and stage: null when the goal is not in one of the `from`
// states (or is missing). A `reason` is kept with the change in the audit record.
Result<std::optional<Goal>> transition_goal(Connection& connection, std::string_view id, std::string_view to,
                                            const std::optional<std::string>& stage,
                                            std::initializer_list<std::string_view> from,
                                            std::string_view reason = {});
Result<std::vector<GoalImage>> goal_images(Connection& connection, std::string_view goal_id);
// Where the goal's work landed, or (with no branch) why it did not.
Result<void> set_goal_landing(Connection& connection, std::string_view id,
                              const std::optional<Landed>& landed, const std::optional<std::string>& error);
Result<void> set_goal_kept_branches(Connection& connection, std::string_view id,
                                    const std::vector<std::string>& branches);

class GoalRepository {
 public:
  explicit GoalRepository(Database& database) : database_(database) {}

  // A new goal waits to start ("pending"); the goal, its images and `with_goal` are stored together.
  Result<Goal> create(const NewGoal& goal, const WithNewRecord<Goal>& with_goal = {});
  // Newest first.
  Result<Page<Goal>> list(const GoalFilter& filter);
  Result<std::optional<Goal>> find(std::string_view id);
  // Moves the goal to `to` only from one of `from`, in one conditional update. `on_changed` gets the
  // moved goal after the commit and before any later change commits, so its events keep commit order.
  Result<GoalTransition> transition(std::string_view id, std::string_view to,
                                    std::span<const std::string_view> from,
                                    const std::function<void(const Goal&)>& on_changed);
  Result<std::vector<GoalImage>> images(std::string_view id);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
