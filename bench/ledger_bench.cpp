// GET /api/ledger/metrics for the last 30 days with 50,000 runs stored over a year, against GET
// /api/health on the same stand-in in the same run. The period holds about a twelfth of the runs:
// with its aggregates read through the time indexes the request costs that twelfth, not the year,
// which the second ratio (against the metrics of the whole year) shows.
#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench_support.h"
#include "sidecar/store/database.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr const char* metrics_name = "ledger_metrics_30_days";
constexpr const char* year_name = "ledger_metrics_365_days";
constexpr const char* health_name = "health";
// Used only in the printed text. The script below sets the real number through its own counter
// limit (i < 49999, counting from 0), so the two have to be changed together.
constexpr int stored_runs = 50'000;

// A year of work, oldest first: 2,500 goals of 5 tasks, each task run 4 times (retries), one
// review decision per task, and 5,000 missions, all spread evenly over the 365 days before now.
constexpr std::string_view year_of_records = R"(
INSERT INTO goals (id, title, description, status, pipeline_profile_id, target_branch, optimization_strategy,
                   auto_model, created_at, updated_at)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2499)
SELECT 'goal-' || i, 'Goal ' || i, 'Goal ' || i, CASE WHEN i % 3 = 0 THEN 'done' ELSE 'running' END,
       'profile-default', 'main', 'auto', 0,
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ((2500 - i) * 12614) || ' seconds'),
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ((2500 - i) * 12614 - 7200) || ' seconds')
FROM n;
INSERT INTO tasks (id, goal_id, title, description, status, pipeline_role, assigned_adapter, hitl_tier, verify_json,
                   created_at, updated_at)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 12499)
SELECT 'task-' || i, 'goal-' || (i / 5), 'Task ' || i, 'Task ' || i, 'approved', 'implement',
       CASE i % 3 WHEN 0 THEN 'claude' WHEN 1 THEN 'gemini' ELSE 'codex' END, 'notify',
       CASE WHEN i % 4 = 0 THEN '{"overall": "fail"}' ELSE '{"overall": "pass"}' END,
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ((12500 - i) * 2523) || ' seconds'),
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ((12500 - i) * 2523) || ' seconds')
FROM n;
INSERT INTO agent_runs (id, task_id, goal_id, owner_kind, owner_id, adapter, pipeline_role, status, tokens_in,
                        tokens_out, started_at, finished_at)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999)
SELECT 'run-' || i, 'task-' || (i / 4), 'goal-' || (i / 20), 'task', 'task-' || (i / 4),
       CASE (i / 4) % 3 WHEN 0 THEN 'claude' WHEN 1 THEN 'gemini' ELSE 'codex' END,
       CASE i % 4 WHEN 3 THEN 'verify' ELSE 'implement' END,
       CASE WHEN i % 4 = 0 THEN 'failed' ELSE 'completed' END, 1000 + i % 700, 400 + i % 300,
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ((50000 - i) * 631) || ' seconds'),
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ((50000 - i) * 631 - 300) || ' seconds')
FROM n;
INSERT INTO task_decisions (task_id, decision, adapter, entered_review_at, decided_at)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 12499)
SELECT 'task-' || i, CASE WHEN i % 5 = 0 THEN 'rejected' ELSE 'approved' END,
       CASE i % 3 WHEN 0 THEN 'claude' WHEN 1 THEN 'gemini' ELSE 'codex' END,
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ((12500 - i) * 2523) || ' seconds'),
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ((12500 - i) * 2523 - 900) || ' seconds')
FROM n;
INSERT INTO missions (id, intent, assigned_adapter, mode, status, auto_model, optimization_strategy, tokens_in,
                      tokens_out, sandbox_write, context_inherited, created_at)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999)
SELECT 'mission-' || i, 'Explain ' || i, 'claude', 'standard', 'complete', 1, 'auto', 500, 200, 0, 0,
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ((5000 - i) * 6307) || ' seconds')
FROM n;
)";

// Opens the database for this function alone: the handle is local and is closed on return, before
// any request is timed. Either failure is printed here, and the caller learns only that it failed.
bool store_a_year(const std::filesystem::path& data_folder) {
  auto database = kestrune::sidecar::Database::open(data_folder / kestrune::sidecar::database_file_name);
  if (!database) {
    std::fprintf(stderr, "ledger_bench: %s\n", database.error().c_str());
    return false;
  }
  // One transaction holds all five inserts, so they are committed together instead of one by one.
  auto stored = (*database)->transaction([](kestrune::sidecar::Connection& connection) {
    // Goals go in first, then tasks, then runs, so the rows an id points to are already there.
    // Integer division links them: run 20 belongs to task 5 and goal 1, and task 5 also belongs to
    // goal 1. The last run, 49,999, gives task 12,499 and goal 2,499, the last of each, so
    // changing one counter limit means changing the others. The step in seconds spreads each table
    // over the year: 2,500 goals at 12,614 s make 31,535,000 s, just under 365 days.
    return connection.execute_script(std::string(year_of_records));
  });
  if (!stored) std::fprintf(stderr, "ledger_bench: %s\n", stored.error().c_str());
  return stored.has_value();
}

// The start of a period of `days` as the page asks for it.
std::string days_back(int days) {
  auto since = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
  std::time_t seconds = std::chrono::system_clock::to_time_t(since);
  // The text ends in Z, so the time has to be broken down as UTC and not as local time.
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // The text takes 24 characters and a terminating zero, which fits in 32.
  char text[32];
  // strftime has no fractions of a second, so .000 is written out. That gives the same width and
  // form as the stored times, and text in this form sorts in time order.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

// Connecting and building the request happen once, before the loop, so each pass times one write
// and one read. The Beast and Asio calls here take no error code and therefore throw on failure,
// and nothing in this program catches that.
void get_keep_alive(benchmark::State& state, std::uint16_t port, const std::string& target) {
  asio::io_context context;
  tcp::socket socket(context);
  socket.connect({asio::ip::address_v4::loopback(), port});
  // Turns off Nagle's algorithm, which could hold back a small write until earlier data is
  // acknowledged and so distort the figure.
  socket.set_option(tcp::no_delay(true));
  // 11 stands for HTTP/1.1, where a connection stays open unless a side asks to close it, so no
  // Connection header is set.
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::authorization, "Bearer " + std::string(kestrune::bench::internal_token));
  // Kept across passes because a read may take in bytes beyond the current message, and they
  // belong to the next read.
  boost::beast::flat_buffer buffer;
  for (auto _ : state) {
    http::write(socket, request);
    // New in every pass, so no fields or body carry over from the answer before.
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    if (response.result_int() != 200) {
      state.SkipWithError((target + " did not answer 200: " + response.body()).c_str());
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  kestrune::bench::StandIn stand_in;
  if (!stand_in.running() || !store_a_year(stand_in.data_folder())) {
    std::fprintf(stderr, "ledger_bench: the server did not start with its records\n");
    return EXIT_FAILURE;
  }
  const std::string metrics = "/api/ledger/metrics?since=" + days_back(30);
  // 366 and not 365, because 50,000 runs at 631 s reach back 31,550,000 s, about 365.2 days; a day
  // less would leave out the oldest.
  const std::string year = "/api/ledger/metrics?since=" + days_back(366);

  for (auto* benchmark :
       {benchmark::RegisterBenchmark(metrics_name, get_keep_alive, stand_in.port(), metrics),
        benchmark::RegisterBenchmark(year_name, get_keep_alive, stand_in.port(), year),
        benchmark::RegisterBenchmark(health_name, get_keep_alive, stand_in.port(),
                                     std::string("/api/health"))}) {
    benchmark->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  kestrune::bench::MedianReporter reporter;
  kestrune::bench::run_interleaved(argc, argv, reporter);

  // The health and year medians are divisors below, so they must also be above zero.
  if (!reporter.medians.contains(metrics_name) || !reporter.medians.contains(year_name) ||
      !reporter.medians.contains(health_name) || reporter.medians[health_name] <= 0 ||
      reporter.medians[year_name] <= 0) {
    std::fprintf(stderr, "ledger_bench: no medians to compare\n");
    return EXIT_FAILURE;
  }
  std::printf("ledger: GET /api/ledger/metrics (30 days of %d runs stored) / GET /api/health = %.1fx\n",
              stored_runs, reporter.medians[metrics_name] / reporter.medians[health_name]);
  // A ratio near 30 / 365, about 0.08, means the cost follows the period asked for; near 1 it
  // would follow everything stored.
  std::printf("ledger: GET /api/ledger/metrics 30 days / the same for the whole year = %.2fx\n",
              reporter.medians[metrics_name] / reporter.medians[year_name]);
  return EXIT_SUCCESS;
}
