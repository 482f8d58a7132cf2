// Corrections: standing instructions the agent runner puts into prompts, with how often each was
// used and how often the task it was used for passed its first review. And the ratings people
// gave agent output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct Correction {
  std::string id;
  std::string instruction;
  std::optional<std::string> adapter;  // none: every adapter
  std::optional<std::string> source_review_id;
  std::optional<std::string> source_task_id;
  bool active = true;
  std::int64_t exposure_count = 0;
  std::int64_t effectiveness_count = 0;
  std::string created_at;
};

struct OutputRating {
  std::string id;
  std::string adapter;
  std::int64_t rating = 0;
  std::optional<std::string> comment;
  std::string created_at;
};

class CorrectionRepository {
 public:
  explicit CorrectionRepository(Database& database) : database_(database) {}

  Result<Correction> add(std::string_view instruction, const std::optional<std::string>& adapter);
  // The active ones, newest first.
  Result<std::vector<Correction>> active();
  Result<std::optional<Correction>> find(std::string_view id);
  // False when no active correction has the id.
  Result<bool> deactivate(std::string_view id);
  // Newest first.
  Result<std::vector<OutputRating>> ratings(std::int64_t limit);

 private:
  Database& database_;
};

// The active corrections a run of `adapter` is given: its own and those for every adapter,
// oldest first so the prompt reads in the order they were written.
Result<std::vector<Correction>> corrections_for_adapter(Connection& connection, std::string_view adapter);
// Counts one use of each correction by the run, kept with the run's task.
Result<void> record_correction_uses(Connection& connection, const std::vector<Correction>& corrections,
                                    std::string_view run_id, const std::optional<std::string>& task_id);
// The task passed its first review: every correction used by its runs counts once as effective.
Result<void> count_effective_corrections(Connection& connection, std::string_view task_id);

}  // namespace kestrune::sidecar
