// What the ledger shows of a period: tokens, costs, velocity, quality and mission totals, all
// computed from the runs, tasks, goals, review decisions and missions the server has stored.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/ledger/price_table.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

// Records stamped at or after `since` count; `now` closes the period.
struct LedgerPeriod {
  std::string since;  // ISO 8601 UTC with milliseconds, as records are stamped
  std::int64_t since_ms = 0;
  std::int64_t now_ms = 0;
};

// The period from `since` to `now_ms`; null when `since` is not an ISO 8601 time in the form
// records are stamped with ("2025-03-01T09:30:00.000Z").
std::optional<LedgerPeriod> ledger_period(std::string_view since, std::int64_t now_ms);

// The figures the insight rules read, kept with the counts that tell whether a rate has data.
struct LedgerMetricFigures {
  nlohmann::json answer;  // {economics, velocity, quality}
  std::int64_t task_runs = 0;
  std::int64_t first_decisions = 0;
  std::int64_t verify_reports = 0;
};

// The fixed rule set over the metrics, each insight with an id that stays the same between calls.
nlohmann::json ledger_insights(const LedgerMetricFigures& metrics);

class LedgerFigures {
 public:
  LedgerFigures(Database& database, PriceTable prices, int max_concurrent)
      : database_(database), prices_(std::move(prices)), max_concurrent_(max_concurrent) {}

  Result<nlohmann::json> summary(const LedgerPeriod& period);
  Result<LedgerMetricFigures> metrics(const LedgerPeriod& period);
  Result<nlohmann::json> by_goal(const LedgerPeriod& period);
  Result<nlohmann::json> by_stage(const LedgerPeriod& period);
  Result<nlohmann::json> cost(const LedgerPeriod& period);
  Result<nlohmann::json> efficiency(const LedgerPeriod& period);

 private:
  Database& database_;
  PriceTable prices_;
  int max_concurrent_;
};

}  // namespace kestrune::sidecar
