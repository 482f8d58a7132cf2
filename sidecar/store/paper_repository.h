// Research papers: what was imported, the key contributions the analysis found, and the plan.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/store/database.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

struct Paper {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> authors;
  std::optional<std::string> abstract;
  std::string source_type;
  std::string source_value;
  std::string status;
  std::optional<std::string> key_contributions_json;
  std::optional<std::string> plan_id;
  std::optional<std::string> project_id;
  std::string created_at;
};

struct PaperFilter {
  std::optional<std::string> status;
  std::int64_t limit = 100;
};

struct NewPaper {
  std::string source_type;  // "url" or "abstract"
  std::string source_value;
  std::optional<std::string> project_id;
};

class PaperRepository {
 public:
  explicit PaperRepository(Database& database) : database_(database) {}

  // A new paper, "pending"; an abstract is also its abstract.
  Result<Paper> create(const NewPaper& paper);
  Result<std::optional<Paper>> find(std::string_view id);
  // Newest first.
  Result<Page<Paper>> list(const PaperFilter& filter);
  // Moves the paper to `status` when it stands in one of `from`; false when it does not.
  Result<bool> move(std::string_view id, std::string_view status,
                    std::initializer_list<std::string_view> from);
  // The analysis's end: the contributions and "analyzed", or "error" without them. A paper that
  // left "analyzing" meanwhile (archived) keeps its status.
  Result<void> finish_analysis(std::string_view id, const std::optional<std::string>& contributions_json);
  Result<void> set_plan(std::string_view id, std::string_view plan_id);
  // At start-up no analysis runs any more: those an earlier process left under way have failed.
  Result<void> fail_unfinished_analyses();

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
