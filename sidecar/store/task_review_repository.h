// What a person's review of a task keeps: the checklist drawn from its design document with
// each item's state, and the comment of the last rejection, which the task's next run is given.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct ChecklistItem {
  std::string text;
  std::string state = "unchecked";  // "unchecked", "verified", "not_applicable" or "flagged"
};

inline const std::initializer_list<std::string_view> checklist_states = {"unchecked", "verified",
                                                                         "not_applicable", "flagged"};

struct TaskReview {
  std::optional<std::vector<ChecklistItem>> checklist;  // none until it is first drawn
  std::optional<std::string> rejection_comment;
};

Result<TaskReview> find_task_review(Connection& connection, std::string_view task_id);
// Stores the checklist only when the task has none yet; answers the one it has.
Result<std::vector<ChecklistItem>> keep_checklist(Connection& connection, std::string_view task_id,
                                                  const std::vector<std::string>& items);
// False when the task's checklist has no item `index`.
Result<bool> set_checklist_state(Connection& connection, std::string_view task_id, std::size_t index,
                                 std::string_view state);
Result<void> store_rejection_comment(Connection& connection, std::string_view task_id,
                                     std::string_view comment);

}  // namespace kestrune::sidecar
