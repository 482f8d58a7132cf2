/*
 * Reads and writes pipeline profiles, whose table has an agent and a model column for each stage.
 * The column names are built from pipeline_stages, while ids and values are bound. select_profiles
 * lays the columns out and read_profile works out their positions, so the two must change
 * together. set_default and update look the profile up inside their transaction first, so an
 * unknown id gives false before anything is written.
 */
#include "sidecar/store/profile_repository.h"

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// A stage added to pipeline_stages enters this query by itself, but the table then needs its two
// columns as well.
std::string select_profiles() {
  std::string sql = "SELECT id, name, is_default";
  for (std::string_view stage : pipeline_stages) {
    sql += ", " + std::string(stage) + "_agent, " + std::string(stage) + "_model";
  }
  return sql + " FROM pipeline_profiles";
}

PipelineProfile read_profile(Statement& row) {
  PipelineProfile profile{row.text(0), row.text(1), row.integer(2) == 1, {}};
  for (std::size_t stage = 0; stage < pipeline_stages.size(); ++stage) {
    // Columns 0 to 2 hold the id, the name and the default flag, then each stage takes two. Stage
    // 0 reads columns 3 and 4, and stage 6, the last, reads 15 and 16.
    int column = 3 + static_cast<int>(stage) * 2;
    profile.stages[stage] = {row.text(column), row.optional_text(column + 1)};
  }
  return profile;
}

}  // namespace

Result<std::vector<PipelineProfile>> ProfileRepository::list() {
  return database_.with_connection([](Connection& connection) -> Result<std::vector<PipelineProfile>> {
    // Built from the constant stage names only; no value goes into the text.
    auto statement = connection.prepare(select_profiles() + " ORDER BY is_default DESC, created_at, rowid");
    if (!statement) return failure(statement.error());
    return collect_rows(*statement, read_profile);
  });
}

Result<std::optional<PipelineProfile>> ProfileRepository::find(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<PipelineProfile>> {
    auto statement = connection.prepare(select_profiles() + " WHERE id = ?1");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(id).step();
    if (!row) return failure(row.error());
    if (!*row) return std::optional<PipelineProfile>();
    return std::optional<PipelineProfile>(read_profile(*statement));
  });
}

Result<PipelineProfile> ProfileRepository::create(std::string_view name, std::string_view agent) {
  // This object is returned without reading the row back, so it has to agree with the INSERT
  // below: not the default, one agent throughout, and no models.
  PipelineProfile profile{new_record_id("profile"), std::string(name), false, {}};
  for (StageChoice& stage : profile.stages) stage.agent = agent;
  // Built from the constant stage names only; no value goes into the text.
  std::string columns, values;
  // Every agent column takes the same placeholder, so the agent is bound once however many stages
  // there are.
  for (std::string_view stage : pipeline_stages) {
    columns += ", " + std::string(stage) + "_agent";
    values += ", ?4";
  }
  auto created = database_.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare("INSERT INTO pipeline_profiles (id, name, is_default, created_at" +
                                        columns + ") VALUES (?1, ?2, 0, ?3" + values + ")");
    if (!statement) return failure(statement.error());
    return statement->bind(profile.id, profile.name, now_iso8601(), agent).run();
  });
  if (!created) return failure(created.error());
  return profile;
}

Result<bool> ProfileRepository::set_default(std::string_view id) {
  return database_.transaction([&](Connection& connection) -> Result<bool> {
    auto known = connection.prepare("SELECT 1 FROM pipeline_profiles WHERE id = ?1");
    if (!known) return failure(known.error());
    auto found = known->bind(id).step();
    // Covers two cases at once: a failed lookup passes its error on, and a missing profile passes
    // on false.
    if (!found || !*found) return found;
    // The comparison gives 1 for the chosen profile and 0 for the rest, so one statement sets the
    // new default and clears the old. Without the lookup above, an unknown id would clear the flag
    // everywhere.
    auto statement = connection.prepare("UPDATE pipeline_profiles SET is_default = (id = ?1)");
    if (!statement) return failure(statement.error());
    if (auto changed = statement->bind(id).run(); !changed) return failure(changed.error());
    return true;
  });
}

Result<bool> ProfileRepository::update(std::string_view id, const std::vector<StageChange>& changes) {
  return database_.transaction([&](Connection& connection) -> Result<bool> {
    auto known = connection.prepare("SELECT 1 FROM pipeline_profiles WHERE id = ?1");
    if (!known) return failure(known.error());
    auto found = known->bind(id).step();
    if (!found || !*found) return found;
    // Changes apply in order, so a later one for the same column wins. An empty list still answers
    // true for a known profile.
    for (const StageChange& change : changes) {
      // Checked before the array is indexed, which does no check of its own; with seven stages the
      // largest index accepted is 6.
      if (change.stage >= pipeline_stages.size())
        return failure("No pipeline stage " + std::to_string(change.stage));
      // The column name comes from the constant stage table; only the values are bound.
      std::string column = std::string(pipeline_stages[change.stage]) + (change.model ? "_model" : "_agent");
      auto statement = connection.prepare("UPDATE pipeline_profiles SET " + column + " = ?2 WHERE id = ?1");
      if (!statement) return failure(statement.error());
      if (auto changed = statement->bind(id, change.value).run(); !changed) return failure(changed.error());
    }
    return true;
  });
}

Result<bool> ProfileRepository::exists(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    auto statement = connection.prepare("SELECT 1 FROM pipeline_profiles WHERE id = ?1");
    if (!statement) return failure(statement.error());
    // A row means the profile exists, so the outcome of step, or its error, is the answer.
    return statement->bind(id).step();
  });
}

}  // namespace kestrune::sidecar
