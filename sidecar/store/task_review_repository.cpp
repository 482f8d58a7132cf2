/*
 * Keeps one task_reviews row per task, holding a checklist as JSON text and the latest rejection
 * comment. The two are written by separate upserts that each leave the other's column alone, so
 * they can arrive in either order. Checklist changes go through find_task_review, which turns the
 * text into items, and store_checklist, which writes the whole list back.
 */
#include "sidecar/store/task_review_repository.h"

#include <nlohmann/json.hpp>

#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

namespace {

// Parsing runs with exceptions off, so malformed text gives a discarded value, which is not an
// array and yields an empty list. Entries that are not objects are dropped; an object without a
// state counts as "unchecked".
std::vector<ChecklistItem> parsed_checklist(const std::string& text) {
  std::vector<ChecklistItem> items;
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return items;
  for (const nlohmann::json& item : parsed) {
    if (item.is_object()) items.push_back({item.value("text", ""), item.value("state", "unchecked")});
  }
  return items;
}

std::string checklist_text(const std::vector<ChecklistItem>& items) {
  nlohmann::json list = nlohmann::json::array();
  for (const ChecklistItem& item : items) list.push_back({{"text", item.text}, {"state", item.state}});
  return list.dump();
}

Result<void> store_checklist(Connection& connection, std::string_view task_id,
                             const std::vector<ChecklistItem>& items) {
  // The conflict branch names only the checklist and the time, so a stored rejection comment
  // survives.
  auto statement = connection.prepare(
      "INSERT INTO task_reviews (task_id, checklist_json, updated_at) VALUES (?1, ?2, ?3)"
      " ON CONFLICT (task_id) DO UPDATE SET checklist_json = ?2, updated_at = ?3");
  if (!statement) return failure(statement.error());
  return statement->bind(task_id, checklist_text(items), now_iso8601()).run();
}

}  // namespace

Result<TaskReview> find_task_review(Connection& connection, std::string_view task_id) {
  auto statement =
      connection.prepare("SELECT checklist_json, rejection_comment FROM task_reviews WHERE task_id = ?1");
  if (!statement) return failure(statement.error());
  auto row = statement->bind(task_id).step();
  if (!row) return failure(row.error());
  TaskReview review;
  // A task without a review row answers an empty review, not a failure.
  if (!*row) return review;
  // A null column leaves the checklist unset, which differs from an empty list: keep_checklist
  // fills the first and keeps the second.
  if (auto checklist = statement->optional_text(0)) review.checklist = parsed_checklist(*checklist);
  review.rejection_comment = statement->optional_text(1);
  return review;
}

Result<std::vector<ChecklistItem>> keep_checklist(Connection& connection, std::string_view task_id,
                                                  const std::vector<std::string>& items) {
  auto review = find_task_review(connection, task_id);
  if (!review) return failure(review.error());
  // The first checklist stays: later calls get the stored items with their states, and their own
  // `items` are ignored. Even an empty list is stored as [] and counts as kept.
  if (review->checklist) return *review->checklist;
  std::vector<ChecklistItem> checklist;
  for (const std::string& text : items) checklist.push_back({text, "unchecked"});
  if (auto stored = store_checklist(connection, task_id, checklist); !stored) return failure(stored.error());
  return checklist;
}

Result<bool> set_checklist_state(Connection& connection, std::string_view task_id, std::size_t index,
                                 std::string_view state) {
  auto review = find_task_review(connection, task_id);
  if (!review) return failure(review.error());
  // The test for a checklist must come first, as the size is read through it. With 3 items, index
  // 2 is accepted and index 3 answers false with nothing written.
  if (!review->checklist || index >= review->checklist->size()) return false;
  (*review->checklist)[index].state = std::string(state);
  // The states live inside one JSON text, so changing a single item rewrites the whole list.
  if (auto stored = store_checklist(connection, task_id, *review->checklist); !stored)
    return failure(stored.error());
  return true;
}

Result<void> store_rejection_comment(Connection& connection, std::string_view task_id,
                                     std::string_view comment) {
  // Works before any checklist exists, by creating the row; on an existing row it replaces the
  // earlier comment and leaves the checklist as it was.
  auto statement = connection.prepare(
      "INSERT INTO task_reviews (task_id, rejection_comment, updated_at) VALUES (?1, ?2, ?3)"
      " ON CONFLICT (task_id) DO UPDATE SET rejection_comment = ?2, updated_at = ?3");
  if (!statement) return failure(statement.error());
  return statement->bind(task_id, comment, now_iso8601()).run();
}

}  // namespace kestrune::sidecar
