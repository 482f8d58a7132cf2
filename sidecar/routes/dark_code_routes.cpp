/*
 * Reports how much of a project's code is dark, in total, by file, by adapter and by day. Each
 * route is wrapped by dark_code_handler, which finds the project, gathers its lines through
 * project_dark_code and hands them to the route's own function for summing and shaping. Those
 * functions work only on the list they are given and reach neither the database nor the runner.
 */
#include "sidecar/routes/dark_code_routes.h"

#include <charconv>
#include <functional>
#include <memory>

#include "sidecar/ledger/dark_code.h"
#include "sidecar/routes/project_routes.h"
#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

namespace {

// A project or day without lines gives 0 instead of a division by zero. With 30 dark lines of 120
// the share is 0.25.
double dark_code_share(std::int64_t dark, std::int64_t total) {
  return total > 0 ? static_cast<double>(dark) / static_cast<double>(total) : 0.0;
}

// The whole number of query value `name` from 1 to `largest`, `fallback` when absent.
Checked<std::int64_t> bounded_query(const ApiRequest& request, std::string_view name, std::int64_t fallback,
                                    std::int64_t largest) {
  auto found = request.query.find(name);
  if (found == request.query.end()) return fallback;
  std::int64_t value = 0;
  const std::string& text = found->second;
  // from_chars takes no leading space or plus sign and reports overflow as an error. It stops at
  // the first character that does not fit, so the end must be compared too: "20x" parses as 20 but
  // is refused because x is left over. "-5" parses fully and fails the lower bound.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > largest)
    return std::unexpected(bad_request(std::string(name) + " must be a whole number from 1 to " +
                                       std::to_string(largest) + "."));
  return value;
}

using DarkCodeAnswer =
    std::function<Result<ApiResponse>(const ApiRequest&, const std::vector<DarkCodeLines>&)>;

// Wraps a route's function so that it runs only with a known project and its lines. The database
// and the runner are held by reference and must outlive the handler.
RouteHandler dark_code_handler(const RouteContext& context, DarkCodeAnswer answer) {
  auto projects = std::make_shared<ProjectRepository>(context.database);
  return [projects, &database = context.database, &runner = context.runner,
          answer = std::move(answer)](const ApiRequest& request) -> Result<ApiResponse> {
    auto project = queried_project(*projects, request);
    if (!project) return failure(project.error());
    if (!*project) return project->error();
    // Gathered anew on each request, and before the route reads its own query values, so a bad
    // limit or days is reported only after this work.
    auto lines = project_dark_code(database, runner, (*project)->id);
    if (!lines) return failure(lines.error());
    return answer(request, *lines);
  };
}

}  // namespace

std::vector<Route> dark_code_routes(const RouteContext& context) {
  return {
      {HttpMethod::get, "/api/dark-code/ratio",
       dark_code_handler(
           context,
           [](const ApiRequest&, const std::vector<DarkCodeLines>& lines) -> Result<ApiResponse> {
             // Weighs entries by their line count, not by their number: a dark entry of 10 lines
             // and another of 30 give 10 of 40, a ratio of 0.25.
             std::int64_t dark = 0, total = 0;
             for (const DarkCodeLines& entry : lines) {
               total += entry.lines;
               if (entry.dark) dark += entry.lines;
             }
             return ApiResponse::json(
                 {{"ratio", dark_code_share(dark, total)}, {"darkLines", dark}, {"totalLines", total}});
           })},
      {HttpMethod::get, "/api/dark-code/by-file",
       dark_code_handler(
           context,
           [](const ApiRequest& request, const std::vector<DarkCodeLines>& lines) -> Result<ApiResponse> {
             auto limit = bounded_query(request, "limit", 20, 500);
             if (!limit) return limit.error();
             nlohmann::json files = nlohmann::json::array();
             // The limit lies between 1 and 500 here, so the cast to an unsigned type cannot
             // change it.
             for (const DarkCodeFile& file : dark_code_by_file(lines, static_cast<std::size_t>(*limit)))
               files.push_back({{"filePath", file.file_path},
                                {"darkLines", file.dark_lines},
                                {"totalLines", file.total_lines}});
             return ApiResponse::json({{"files", files}});
           })},
      {HttpMethod::get, "/api/dark-code/by-adapter",
       dark_code_handler(
           context,
           [](const ApiRequest&, const std::vector<DarkCodeLines>& lines) -> Result<ApiResponse> {
             nlohmann::json adapters = nlohmann::json::array();
             // The ratio is worked out within each adapter, so these ratios do not add up to the
             // project's own.
             for (const DarkCodeAdapter& adapter : dark_code_by_adapter(lines))
               adapters.push_back({{"adapter", adapter.adapter},
                                   {"darkLines", adapter.dark_lines},
                                   {"totalLines", adapter.total_lines},
                                   {"ratio", dark_code_share(adapter.dark_lines, adapter.total_lines)}});
             return ApiResponse::json({{"adapters", adapters}});
           })},
      {HttpMethod::get, "/api/dark-code/trend",
       dark_code_handler(
           context,
           [](const ApiRequest& request, const std::vector<DarkCodeLines>& lines) -> Result<ApiResponse> {
             auto days = bounded_query(request, "days", 30, 90);
             if (!days) return days.error();
             nlohmann::json trend = nlohmann::json::array();
             // The first ten characters of an ISO 8601 time are its date, which tells the trend
             // what day today is. At most 90 days reach the cast to int.
             for (const DarkCodeDay& day :
                  dark_code_trend(lines, now_iso8601().substr(0, 10), static_cast<int>(*days)))
               trend.push_back({{"date", day.date},
                                {"ratio", dark_code_share(day.dark_lines, day.total_lines)},
                                {"darkLines", day.dark_lines}});
             return ApiResponse::json({{"trend", trend}});
           })},
  };
}

}  // namespace kestrune::sidecar
