// Specs: what the pipeline's spec agents write for a goal, waiting for a person's review.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct Spec {
  std::string id;  // also the id of the run that writes it
  std::string goal_id;
  std::string title;
  std::string agent_role;
  std::string status;  // "draft", "pending_review", "approved", "rejected", "failed"
  std::string content;
  std::optional<std::string> feedback;  // the person's last reject or revise comment
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> run_error;  // why its run failed, for a failed spec
};

// For changes made inside a larger transaction.
Result<std::optional<Spec>> find_spec(Connection& connection, std::string_view id);
// The goal's specs, in the order they were first written.
Result<std::vector<Spec>> specs_of_goal(Connection& connection, std::string_view goal_id);
// A new spec, empty, in "draft".
Result<Spec> insert_spec(Connection& connection, std::string_view goal_id, std::string_view agent_role,
                         std::string_view title);
// One conditional change: null when the document is not in one of the `from` states (or is missing).
// Going back to "draft" empties the content, so the document is written afresh; a feedback value
// replaces the stored one.
Result<std::optional<Spec>> transition_spec(Connection& connection, std::string_view id, std::string_view to,
                                            std::initializer_list<std::string_view> from,
                                            const std::optional<std::string>& feedback = std::nullopt);
Result<void> append_spec_content(Connection& connection, std::string_view id, std::string_view text);
Result<void> set_spec_content(Connection& connection, std::string_view id, std::string_view text);

class SpecRepository {
 public:
  explicit SpecRepository(Database& database) : database_(database) {}

  Result<std::vector<Spec>> of_goal(std::string_view goal_id);
  Result<std::optional<Spec>> find(std::string_view id);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
