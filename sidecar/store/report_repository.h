// What the page reports about itself: usage events and rendering failures. Both are capped, so
// a page stuck in a loop of reports cannot grow the database without end.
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

 private:
  Database& database_;
  ReportLimits limits_;
};

}  // namespace kestrune::sidecar
