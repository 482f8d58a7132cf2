// What the page reports about itself: usage events and rendering failures, both capped so a page
// stuck in a loop of reports cannot grow the database without end; and the bug reports people send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct DebugReport {
  std::string error;
  std::optional<std::string> stack;
  std::optional<std::string> component;
};

// What a person reports from the bug-report dialog, already checked and redacted.
struct BugReport {
  std::string category;
  std::string description;
  std::optional<std::string> email;
  std::string diagnostics_json;  // "null" when the page sent none
  std::optional<std::string> screenshot_data_url;
};

struct ReportLimits {
  std::int64_t telemetry_events = 10000;
  std::int64_t debug_reports = 1000;
};

class ReportRepository {
 public:
  explicit ReportRepository(Database& database, ReportLimits limits = {})
      : database_(database), limits_(limits) {}

  // Keeps the newest events up to the limit.
  Result<void> add_telemetry_event(const std::string& event, const std::string& detail_json);
  // Keeps the newest reports up to the limit.
  Result<void> add_debug_report(const DebugReport& report);
  // Answers the new report's id.
  Result<std::string> add_bug_report(const BugReport& report);

 private:
  Database& database_;
  ReportLimits limits_;
};

}  // namespace kestrune::sidecar
