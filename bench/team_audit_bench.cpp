// GET /api/pro/org/audit-log?limit=50 with 100,000 entries stored, against the same request with 100
// entries, in the same run. The page comes from the index on organisation and time, so the large
// log costs little more than the small one.
#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "sidecar/store/database.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Used both to register the benchmarks and to find their medians in main, so the two uses must
// agree.
constexpr const char* large_name = "audit_log_100000_entries";
constexpr const char* small_name = "audit_log_100_entries";

// The signed-in owner of one organisation, its log of `entries` and the log of another
// organisation as large, which the query must pass over.
std::string records(int entries) {
  // The recursive query counts from 0 and stops at this number, which gives exactly `entries`
  // rows. For 200 it runs from 0 to 199: the even numbers go to org-1 and the odd ones to org-2,
  // 100 each. Entry i is dated i seconds after the start of 2026, so entry 61 falls at 00:01:01
  // and no two entries share a time.
  const std::string last = std::to_string(entries - 1);
  return "INSERT INTO account (id, user_id, name, email, orgs_json) VALUES (1, 'u-owner', 'Owner',"
         " 'owner@example.com', '[{\"id\":\"org-1\",\"name\":\"Acme\",\"role\":\"owner\"}]');"
         "INSERT INTO team_orgs (id, name, created_at) VALUES ('org-1', 'Acme', '2026-01-01T00:00:00.000Z'),"
         " ('org-2', 'Other', '2026-01-01T00:00:00.000Z');"
         "INSERT INTO team_members (org_id, user_id, name, email, role, joined_at) VALUES ('org-1', "
         "'u-owner',"
         " 'Owner', 'owner@example.com', 'owner', '2026-01-01T00:00:00.000Z');"
         "INSERT INTO team_audit_log (org_id, created_at, actor_type, user_id, action, resource_type, "
         "resource_id)"
         " WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         last +
         ")"
         " SELECT CASE WHEN i % 2 = 0 THEN 'org-1' ELSE 'org-2' END,"
         " strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || i || ' seconds'), 'user', 'u-owner',"
         " 'member.invited', 'member', 'invited-' || i FROM n;";
}

// Prints the reason itself when it fails, so the caller needs only the false.
bool store(const std::filesystem::path& data_folder, int entries) {
  auto database = kestrune::sidecar::Database::open(data_folder / kestrune::sidecar::database_file_name);
  if (!database) {
    std::fprintf(stderr, "team_audit_bench: %s\n", database.error().c_str());
    return false;
  }
  // The records are several statements in one string, hence a script rather than a prepared
  // statement.
  auto stored = (*database)->transaction(
      [&](kestrune::sidecar::Connection& connection) { return connection.execute_script(records(entries)); });
  if (!stored) std::fprintf(stderr, "team_audit_bench: %s\n", stored.error().c_str());
  return stored.has_value();
}

// One connection serves every iteration, so the cost of connecting stays out of the timing.
void get_keep_alive(benchmark::State& state, std::uint16_t port, const std::string& target) {
  asio::io_context context;
  tcp::socket socket(context);
  socket.connect({asio::ip::address_v4::loopback(), port});
  // Sends each small request at once instead of letting TCP hold it back to join it with later
  // data.
  socket.set_option(tcp::no_delay(true));
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::authorization, "Bearer " + std::string(kestrune::bench::internal_token));
  // Outlives the single answer because a read may leave bytes in it that belong to the next one;
  // the response is made anew each time.
  boost::beast::flat_buffer buffer;
  for (auto _ : state) {
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    if (response.result_int() != 200) {
      // SkipWithError only marks the run as failed and does not leave the loop, so the break has
      // to follow.
      state.SkipWithError((target + " did not answer 200: " + response.body()).c_str());
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Both organisations' entries are stored, so each log holds half of them.
  kestrune::bench::StandIn large;
  // A second server with a data folder of its own, so that the two logs exist side by side and the
  // requests differ only in how much is stored.
  kestrune::bench::StandIn small;
  // The conditions are tested from left to right, so nothing is stored unless both servers are
  // running.
  if (!large.running() || !small.running() || !store(large.data_folder(), 200'000) ||
      !store(small.data_folder(), 200)) {
    std::fprintf(stderr, "team_audit_bench: the servers did not start with their records\n");
    return EXIT_FAILURE;
  }
  const std::string target = "/api/pro/org/audit-log?limit=50";
  for (auto* benchmark : {benchmark::RegisterBenchmark(large_name, get_keep_alive, large.port(), target),
                          benchmark::RegisterBenchmark(small_name, get_keep_alive, small.port(), target)}) {
    // Only aggregates of the five repetitions are reported, and the medians among them are what is
    // compared below.
    benchmark->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  kestrune::bench::MedianReporter reporter;
  kestrune::bench::run_interleaved(argc, argv, reporter);

  // Both medians must be present, and the divisor above zero, before the ratio is taken.
  if (!reporter.medians.contains(large_name) || !reporter.medians.contains(small_name) ||
      reporter.medians[small_name] <= 0) {
    std::fprintf(stderr, "team_audit_bench: no medians to compare\n");
    return EXIT_FAILURE;
  }
  // A value near 1 means the size of the log hardly matters: 110 µs against 100 µs prints 1.10x.
  std::printf("team audit log: GET /api/pro/org/audit-log?limit=50, 100,000 entries / 100 entries = %.2fx\n",
              reporter.medians[large_name] / reporter.medians[small_name]);
  return EXIT_SUCCESS;
}
