// The reports of memory consolidation, numbered in order, and the finished runs a new report
// takes in: those that ended after the runs the last report took in.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/result.h"
#include "sidecar/reflect/memory_consolidation.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct ReflectReport {
  std::string id;
  std::int64_t dream_number = 0;
  std::string created_at;
  std::string trigger;
  std::int64_t duration_ms = 0;
  nlohmann::json report;
};

class ReflectReportRepository {
 public:
  explicit ReflectReportRepository(Database& database) : database_(database) {}

  // Newest first.
  Result<std::vector<ReflectReport>> list();
  // In one transaction, so two consolidations never take in the same runs: the task and mission
  // runs finished since the last report (the oldest `most_runs` of them), made into a report by
  // `make` and stored with the next number.
  Result<ReflectReport> consolidate(
      std::int64_t most_runs, std::string_view trigger,
      const std::function<nlohmann::json(const std::vector<FinishedRunText>&)>& make);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
