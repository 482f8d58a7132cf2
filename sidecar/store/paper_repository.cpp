/*
 * Keeps research papers and moves them through their states. A paper starts as pending; a
 * conditional move takes it onward, the end of an analysis settles it as analyzed or error, and
 * storing a plan marks it planned. Where a change depends on the present state, the condition sits
 * inside the UPDATE, so check and change are one step and callers need no read beforehand.
 */
#include "sidecar/store/paper_repository.h"

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// Holds the query up to the table name, so callers append their own clauses. read_paper relies on
// this order, from index 0 for id to 10 for created_at.
constexpr std::string_view paper_columns =
    "SELECT id, title, authors, abstract, source_type, source_value, status, key_contributions_json, plan_id,"
    " project_id, created_at FROM papers";

Paper read_paper(Statement& row) {
  return {row.text(0),          row.optional_text(1), row.optional_text(2), row.optional_text(3),
          row.text(4),          row.text(5),          row.text(6),          row.optional_text(7),
          row.optional_text(8), row.optional_text(9), row.text(10)};
}

}  // namespace

Result<Paper> PaperRepository::create(const NewPaper& paper) {
  const std::string id = new_record_id("paper");
  auto stored = database_.with_connection([&](Connection& connection) -> Result<void> {
    // Title and authors are not set here, so they are left to the table. Using ?6 twice makes
    // updated_at equal created_at at first.
    auto statement = connection.prepare(
        "INSERT INTO papers (id, abstract, source_type, source_value, status, project_id, created_at, "
        "updated_at)"
        " VALUES (?1, ?2, ?3, ?4, 'pending', ?5, ?6, ?6)");
    if (!statement) return failure(statement.error());
    std::optional<std::string> abstract;
    if (paper.source_type == "abstract") abstract = paper.source_value;
    return statement
        ->bind(id, abstract, paper.source_type, paper.source_value, paper.project_id, now_iso8601())
        .run();
  });
  if (!stored) return failure(stored.error());
  // The insert's connection scope has ended by now; find() opens its own.
  auto found = find(id);
  if (!found) return failure(found.error());
  if (!*found) return failure("The new paper was not stored.");
  return std::move(**found);
}

Result<std::optional<Paper>> PaperRepository::find(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<Paper>> {
    auto statement = connection.prepare(std::string(paper_columns) + " WHERE id = ?1");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(id).step();
    if (!row) return failure(row.error());
    if (!*row) return std::optional<Paper>();
    return read_paper(*statement);
  });
}

Result<Page<Paper>> PaperRepository::list(const PaperFilter& filter) {
  return database_.with_connection([&](Connection& connection) -> Result<Page<Paper>> {
    // Page and count share this text, so the total always refers to the same filter as the
    // records, though without the limit.
    constexpr std::string_view where = " WHERE (?1 IS NULL OR status = ?1)";
    auto statement = connection.prepare(std::string(paper_columns) + std::string(where) +
                                        " ORDER BY created_at DESC, rowid DESC LIMIT ?2");
    if (!statement) return failure(statement.error());
    auto papers = collect_rows(statement->bind(filter.status, filter.limit), read_paper);
    if (!papers) return failure(papers.error());
    auto count = connection.prepare("SELECT COUNT(*) FROM papers" + std::string(where));
    if (!count) return failure(count.error());
    auto total = single_integer(count->bind(filter.status));
    if (!total) return failure(total.error());
    return Page<Paper>{std::move(*papers), *total};
  });
}

Result<bool> PaperRepository::move(std::string_view id, std::string_view status,
                                   std::initializer_list<std::string_view> from) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    // RETURNING yields a row only if the update matched, so step() itself is the answer. With
    // `from` holding "pending" and "error", a pending paper moves and gives true; a planned one,
    // or an unknown id, gives false. When two callers try the same move, only one gets true,
    // provided the target is not itself in `from`.
    auto statement = connection.prepare(
        "UPDATE papers SET status = ?2, updated_at = ?3 WHERE id = ?1 AND status IN (SELECT value FROM "
        "json_each(?4)) RETURNING id");
    if (!statement) return failure(statement.error());
    return statement->bind(id, status, now_iso8601(), state_list(from)).step();
  });
}

Result<void> PaperRepository::finish_analysis(std::string_view id,
                                              const std::optional<std::string>& contributions_json) {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    // Only the status depends on "analyzing"; contributions are stored even on a paper that has
    // left that state. A null argument keeps earlier contributions through coalesce, so a failed
    // repeat analysis sets "error" without erasing them.
    auto statement = connection.prepare(
        "UPDATE papers SET status = CASE status WHEN 'analyzing' THEN ?2 ELSE status END,"
        " key_contributions_json = coalesce(?3, key_contributions_json), updated_at = ?4 WHERE id = ?1");
    if (!statement) return failure(statement.error());
    return statement->bind(id, contributions_json ? "analyzed" : "error", contributions_json, now_iso8601())
        .run();
  });
}

Result<void> PaperRepository::set_plan(std::string_view id, std::string_view plan_id) {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    // No condition on the present state: the paper becomes planned from any status, and a second
    // plan replaces the first.
    auto statement = connection.prepare(
        "UPDATE papers SET plan_id = ?2, status = 'planned', updated_at = ?3 WHERE id = ?1");
    if (!statement) return failure(statement.error());
    return statement->bind(id, plan_id, now_iso8601()).run();
  });
}

// Cannot tell an abandoned analysis from a live one, so it has to run before any new analysis
// starts.
Result<void> PaperRepository::fail_unfinished_analyses() {
  return database_.with_connection([](Connection& connection) -> Result<void> {
    auto statement =
        connection.prepare("UPDATE papers SET status = 'error', updated_at = ?1 WHERE status = 'analyzing'");
    if (!statement) return failure(statement.error());
    return statement->bind(now_iso8601()).run();
  });
}

}  // namespace kestrune::sidecar
