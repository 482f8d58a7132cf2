/*
 * Appends messages to run transcripts and reads them back in two ways: the tail of one run, or a
 * search across runs. Appending uses the caller's connection and can so share its transaction. The
 * search builds its page and its total from the same join and filter, which keeps the two in
 * agreement.
 */
#include "sidecar/store/transcript_repository.h"

#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// The left join keeps messages whose run has no row; their run columns are then NULL. Such lines
// appear while no adapter is asked for, but a given adapter excludes them, because NULL equals
// nothing.
constexpr std::string_view line_source =
    " FROM transcript_messages AS m LEFT JOIN agent_runs AS r ON r.id = m.run_id";
// instr rather than LIKE, so '%' and '_' in the search text are plain characters.
constexpr std::string_view line_filter =
    " WHERE (?1 = '' OR instr(lower(m.role), lower(?1)) > 0 OR instr(lower(m.content), lower(?1)) > 0"
    "        OR instr(lower(coalesce(r.task_id, r.owner_id, r.goal_id, m.run_id)), lower(?1)) > 0)"
    " AND (?2 IS NULL OR r.adapter = ?2)";

}  // namespace

// The time comes from the caller and is stored as given; `search` sorts by it, while `latest` goes
// by id.
Result<void> append_transcript_message(Connection& connection, std::string_view run_id, std::string_view role,
                                       std::string_view content, std::string_view ts) {
  auto statement = connection.prepare(
      "INSERT INTO transcript_messages (run_id, role, content, ts) VALUES (?1, ?2, ?3, ?4)");
  if (!statement) return failure(statement.error());
  return statement->bind(run_id, role, content, ts).run();
}

Result<std::vector<TranscriptMessage>> TranscriptRepository::latest(std::string_view run_id,
                                                                    std::int64_t limit) {
  return database_.with_connection([&](Connection& connection) -> Result<std::vector<TranscriptMessage>> {
    // The inner query picks the newest rows and the outer one restores reading order: with ids 1
    // to 10 and a limit of 3, it takes 10, 9, 8 and returns 8, 9, 10.
    auto statement = connection.prepare(
        "SELECT id, role, content, ts FROM (SELECT id, role, content, ts FROM transcript_messages"
        " WHERE run_id = ?1 ORDER BY id DESC LIMIT ?2) ORDER BY id");
    if (!statement) return failure(statement.error());
    return collect_rows(statement->bind(run_id, limit), [](Statement& row) {
      return TranscriptMessage{row.integer(0), row.text(1), row.text(2), row.text(3)};
    });
  });
}

Result<Page<TranscriptLine>> TranscriptRepository::search(const TranscriptSearch& search) {
  return database_.with_connection([&](Connection& connection) -> Result<Page<TranscriptLine>> {
    // Joins the shared source and filter, whose parameters are ?1 and ?2, so the limit has to be
    // ?3.
    auto statement = connection.prepare(
        "SELECT m.id, m.role, m.content, m.ts, m.run_id, r.adapter, coalesce(r.task_id, r.owner_id, "
        "r.goal_id)" +
        std::string(line_source) + std::string(line_filter) + " ORDER BY m.ts DESC, m.id DESC LIMIT ?3");
    if (!statement) return failure(statement.error());
    auto lines = collect_rows(statement->bind(search.text, search.adapter, search.limit), [](Statement& row) {
      std::string run_id = row.text(4);
      // Falls back to the run id just as the filter does, so the id shown is the one searched. It
      // must be worked out before `run_id` is moved from below.
      std::string entity_id = row.optional_text(6).value_or(run_id);
      return TranscriptLine{{row.integer(0), row.text(1), row.text(2), row.text(3)},
                            std::move(run_id),
                            row.optional_text(5),
                            std::move(entity_id)};
    });
    if (!lines) return failure(lines.error());
    // Leaves out the limit, so the total covers all matching lines and not just the page.
    auto count = connection.prepare("SELECT COUNT(*)" + std::string(line_source) + std::string(line_filter));
    if (!count) return failure(count.error());
    auto total = single_integer(count->bind(search.text, search.adapter));
    if (!total) return failure(total.error());
    return Page<TranscriptLine>{std::move(*lines), *total};
  });
}

}  // namespace kestrune::sidecar
