#include "sidecar/store/transcript_repository.h"

#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

Result<void> append_transcript_message(Connection& connection, std::string_view run_id, std::string_view role,
                                       std::string_view content, std::string_view ts) {
  auto statement =
      connection.prepare("INSERT INTO transcript_messages (run_id, role, content, ts) VALUES (?1, ?2, ?3, ?4)");
  if (!statement) return failure(statement.error());
  return statement->bind(run_id, role, content, ts).run();
}

Result<std::vector<TranscriptMessage>> TranscriptRepository::latest(std::string_view run_id, std::int64_t limit) {
  return database_.with_connection([&](Connection& connection) -> Result<std::vector<TranscriptMessage>> {
    auto statement = connection.prepare(
        "SELECT id, role, content, ts FROM (SELECT id, role, content, ts FROM transcript_messages"
        " WHERE run_id = ?1 ORDER BY id DESC LIMIT ?2) ORDER BY id");
    if (!statement) return failure(statement.error());
    return collect_rows(statement->bind(run_id, limit), [](Statement& row) {
      return TranscriptMessage{row.integer(0), row.text(1), row.text(2), row.text(3)};
    });
  });
}

}  // namespace kestrune::sidecar
