/*
 * Keeps the pool's limits in one row, the one with id 1, and answers the PoolLimits defaults while
 * that row is missing. Both public methods read through read_limits, so a change starts from the
 * same values that limits reports.
 */
#include "sidecar/store/pool_limits_repository.h"

namespace kestrune::sidecar {

namespace {

Result<PoolLimits> read_limits(Connection& connection) {
  auto statement = connection.prepare("SELECT max_concurrent, max_per_goal FROM pool_limits WHERE id = 1");
  if (!statement) return failure(statement.error());
  auto row = statement->step();
  if (!row) return failure(row.error());
  if (!*row) return PoolLimits{};
  return PoolLimits{static_cast<int>(statement->integer(0)), static_cast<int>(statement->integer(1))};
}

}  // namespace

Result<PoolLimits> PoolLimitsRepository::limits() { return database_.with_connection(read_limits); }

Result<PoolLimits> PoolLimitsRepository::change(std::optional<int> max_concurrent,
                                                std::optional<int> max_per_goal) {
  return database_.transaction([&](Connection& connection) -> Result<PoolLimits> {
    auto current = read_limits(connection);
    if (!current) return current;
    // With 5 and 3 in force, a change of only max_concurrent to 8 gives 8 and 3. Reading and
    // writing share a transaction because the kept value comes from the read.
    PoolLimits next{max_concurrent.value_or(current->max_concurrent),
                    max_per_goal.value_or(current->max_per_goal)};
    // The first change inserts the row, later ones overwrite it. That first insert also stores the
    // default of a limit that was not given.
    auto statement = connection.prepare(
        "INSERT INTO pool_limits (id, max_concurrent, max_per_goal) VALUES (1, ?1, ?2)"
        " ON CONFLICT (id) DO UPDATE SET max_concurrent = excluded.max_concurrent,"
        " max_per_goal = excluded.max_per_goal");
    if (!statement) return failure(statement.error());
    if (auto stored = statement->bind(next.max_concurrent, next.max_per_goal).run(); !stored) {
      return failure(stored.error());
    }
    return next;
  });
}

}  // namespace kestrune::sidecar
