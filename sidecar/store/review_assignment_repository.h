// Review assignments: work a team organisation hands to its members for review.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct ReviewAssignment {
  std::string id;
  std::string org_id;
  std::string org_task_id;
  std::string title;
  std::string adapter;
  std::optional<std::string> assignee_user_id;
  std::optional<std::string> assignee_email;
  std::string status;    // "pending", "in_progress", "completed", ...
  std::string priority;  // "critical", "high", "normal" or "low"
  std::optional<std::string> escalation_deadline;
  std::string sender_identity;
  std::string created_at;
};

struct Claimant {
  std::string user_id;
  std::optional<std::string> email;
};

enum class ClaimOutcome { claimed, missing, closed, taken };

struct Claim {
  ClaimOutcome outcome = ClaimOutcome::missing;
  std::optional<ReviewAssignment> assignment;  // as it stands after the claim, when it exists
};

class ReviewAssignmentRepository {
 public:
  explicit ReviewAssignmentRepository(Database& database) : database_(database) {}

  // Oldest first: the order the organisation handed them out.
  Result<std::vector<ReviewAssignment>> list(std::string_view org_id);
  // Assigns an open assignment to the claimant and marks it in progress. Claiming one's own
  // assignment again changes nothing; one that another member holds, or that is finished, is refused.
  Result<Claim> claim(std::string_view org_id, std::string_view id, const Claimant& claimant);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
