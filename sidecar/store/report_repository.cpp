/*
 * Appends usage events, rendering failures and bug reports, each stamped with the current time.
 * The first two insert and then prune within one transaction, so the cap is applied with every
 * added row. Bug reports have random text ids and no cap.
 */
#include "sidecar/store/report_repository.h"

#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

Result<void> ReportRepository::add_telemetry_event(const std::string& event, const std::string& detail_json) {
  return database_.transaction([&](Connection& connection) -> Result<void> {
    auto insert = connection.prepare(
        "INSERT INTO telemetry_events (event, detail_json, created_at) VALUES (?1, ?2, ?3)");
    if (!insert) return failure(insert.error());
    if (auto stored = insert->bind(event, detail_json, now_iso8601()).run(); !stored) return stored;
    // Ids grow with each insert, so the cap needs no counting: with a limit of 10000 and a newest
    // id of 10050, ids up to 50 go and 51 to 10050 stay. It runs after the insert so that MAX(id)
    // is the new row; gaps in the ids only leave fewer rows.
    auto prune = connection.prepare(
        "DELETE FROM telemetry_events WHERE id <= (SELECT MAX(id) FROM telemetry_events) - ?1");
    if (!prune) return failure(prune.error());
    return prune->bind(limits_.telemetry_events).run();
  });
}

Result<void> ReportRepository::add_debug_report(const DebugReport& report) {
  return database_.transaction([&](Connection& connection) -> Result<void> {
    auto insert = connection.prepare(
        "INSERT INTO debug_reports (error, stack, component, created_at) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return failure(insert.error());
    if (auto stored = insert->bind(report.error, report.stack, report.component, now_iso8601()).run();
        !stored)
      return stored;
    // The same rule on its own limit: at 1000, the row with id 1001 pushes out id 1.
    auto prune =
        connection.prepare("DELETE FROM debug_reports WHERE id <= (SELECT MAX(id) FROM debug_reports) - ?1");
    if (!prune) return failure(prune.error());
    return prune->bind(limits_.debug_reports).run();
  });
}

Result<std::string> ReportRepository::add_bug_report(const BugReport& report) {
  // Made outside the callback, which returns no value, so that it can be answered once the insert
  // has succeeded.
  std::string id = new_record_id("report");
  auto stored = database_.with_connection([&](Connection& connection) -> Result<void> {
    auto insert = connection.prepare(
        "INSERT INTO bug_reports (id, category, description, email, diagnostics_json, screenshot_data_url,"
        " created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert) return failure(insert.error());
    return insert
        ->bind(id, report.category, report.description, report.email, report.diagnostics_json,
               report.screenshot_data_url, now_iso8601())
        .run();
  });
  if (!stored) return failure(stored.error());
  return id;
}

}  // namespace kestrune::sidecar
