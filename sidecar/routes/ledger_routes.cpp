/*
 * Answers the ledger requests, each a figure worked out over the period that starts at the "since"
 * of the query. All routes go through figure_handler, which checks the period, reads the pool
 * limits and price table, builds a LedgerFigures and hands both to the route's own small function.
 * That function only picks the figure, so errors and JSON answers are handled in one place.
 */
#include "sidecar/routes/ledger_routes.h"

#include <chrono>
#include <functional>

#include "sidecar/http/request_body.h"
#include "sidecar/ledger/ledger_figures.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/pool_limits_repository.h"

namespace kestrune::sidecar {

namespace {

// Returns either a usable period or a finished bad request, which the handler passes on unchanged.
// An absent "since" and an unreadable one get different messages.
Checked<LedgerPeriod> queried_period(const ApiRequest& request) {
  auto since = request.query.find("since");
  if (since == request.query.end()) return std::unexpected(bad_request("since is required."));
  // The current time in milliseconds since the Unix epoch, from the system clock because it is set
  // against a calendar time.
  std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  auto period = ledger_period(since->second, now);
  if (!period)
    return std::unexpected(bad_request("since must be an ISO 8601 time such as 2025-03-01T09:30:00.000Z."));
  return *period;
}

using Figure = std::function<Result<nlohmann::json>(LedgerFigures&, const LedgerPeriod&)>;

// The price table and the pool size are read for each request, so an edited price file or a
// changed pool counts at once.
RouteHandler figure_handler(Database& database, std::filesystem::path data_folder, Figure figure) {
  // The database is captured by reference and must outlive the handler. The folder and the figure
  // are moved into the lambda, so each route owns its own.
  return [&database, data_folder = std::move(data_folder),
          figure = std::move(figure)](const ApiRequest& request) -> Result<ApiResponse> {
    auto period = queried_period(request);
    if (!period) return period.error();
    auto limits = PoolLimitsRepository(database).limits();
    if (!limits) return failure(limits.error());
    // Made anew for each request, so no figures are carried over from one request to the next.
    LedgerFigures figures(database, load_price_table(data_folder), limits->max_concurrent);
    auto answer = figure(figures, *period);
    if (!answer) return failure(answer.error());
    return ApiResponse::json(*answer);
  };
}

}  // namespace

std::vector<Route> ledger_routes(const RouteContext& context) {
  Database& database = context.database;
  // Only a reference here, but figure_handler takes the path by value, so each handler ends up
  // with its own copy.
  const std::filesystem::path& data = context.runner.settings().data_folder;
  return {
      {HttpMethod::get, "/api/ledger",
       figure_handler(
           database, data,
           [](LedgerFigures& figures, const LedgerPeriod& period) { return figures.summary(period); })},
      {HttpMethod::get, "/api/ledger/metrics",
       figure_handler(database, data,
                      [](LedgerFigures& figures, const LedgerPeriod& period) -> Result<nlohmann::json> {
                        // The metrics result holds more than the response needs; only its "answer"
                        // part is sent.
                        auto metrics = figures.metrics(period);
                        if (!metrics) return failure(metrics.error());
                        return metrics->answer;
                      })},
      {HttpMethod::get, "/api/ledger/insights",
       figure_handler(database, data,
                      [](LedgerFigures& figures, const LedgerPeriod& period) -> Result<nlohmann::json> {
                        // Insights are drawn from the same metrics call as the metrics route, so
                        // for the same period and data both rest on the same numbers.
                        auto metrics = figures.metrics(period);
                        if (!metrics) return failure(metrics.error());
                        return nlohmann::json{{"data", ledger_insights(*metrics)}};
                      })},
      {HttpMethod::get, "/api/ledger/by-goal",
       figure_handler(
           database, data,
           [](LedgerFigures& figures, const LedgerPeriod& period) { return figures.by_goal(period); })},
      {HttpMethod::get, "/api/ledger/by-stage",
       figure_handler(
           database, data,
           [](LedgerFigures& figures, const LedgerPeriod& period) { return figures.by_stage(period); })},
      {HttpMethod::get, "/api/ledger/cost",
       figure_handler(
           database, data,
           [](LedgerFigures& figures, const LedgerPeriod& period) { return figures.cost(period); })},
      {HttpMethod::get, "/api/ledger/efficiency",
       figure_handler(
           database, data,
           [](LedgerFigures& figures, const LedgerPeriod& period) { return figures.efficiency(period); })},
  };
}

}  // namespace kestrune::sidecar
