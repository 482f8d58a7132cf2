#include "sidecar/store/profile_repository.h"

#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

std::string select_profiles() {
  std::string sql = "SELECT id, name, is_default";
  for (std::string_view stage : pipeline_stages) {
    sql += ", " + std::string(stage) + "_agent, " + std::string(stage) + "_model";
  }
  return sql + " FROM pipeline_profiles ORDER BY is_default DESC, created_at, rowid";
}

}  // namespace

Result<std::vector<PipelineProfile>> ProfileRepository::list() {
  return database_.with_connection([](Connection& connection) -> Result<std::vector<PipelineProfile>> {
    // Built from the constant stage names only; no value goes into the text.
    auto statement = connection.prepare(select_profiles());
    if (!statement) return failure(statement.error());
    return collect_rows(*statement, [](Statement& row) {
      PipelineProfile profile{row.text(0), row.text(1), row.integer(2) == 1, {}};
      for (std::size_t stage = 0; stage < pipeline_stages.size(); ++stage) {
        int column = 3 + static_cast<int>(stage) * 2;
        profile.stages[stage] = {row.text(column), row.optional_text(column + 1)};
      }
      return profile;
    });
  });
}

Result<bool> ProfileRepository::exists(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    auto statement = connection.prepare("SELECT 1 FROM pipeline_profiles WHERE id = ?1");
    if (!statement) return failure(statement.error());
    return statement->bind(id).step();
  });
}

}  // namespace kestrune::sidecar
