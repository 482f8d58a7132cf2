// GET /api/health and GET /api/goals (20 goals stored) over one keep-alive connection each, against a
// raw one-byte TCP round trip on the same loopback as the physical floor. Prints the ratios; absolute
// times vary too much between runs.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "sidecar/store/database.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view token = kestrune::bench::internal_token;
constexpr const char* health_name = "health_keep_alive";
constexpr const char* goals_name = "goals_keep_alive";
constexpr const char* raw_name = "raw_tcp_round_trip";
constexpr int stored_goals = 20;
constexpr std::size_t answer_buffer_bytes = 64 * 1024;
// What the health answer and the list of goals may cost against the raw round trip.
constexpr double health_goal = 2.0;
constexpr double goals_goal = 3.0;

tcp::socket connect_to(asio::io_context& context, std::uint16_t port) {
  tcp::socket socket(context);
  socket.connect({asio::ip::address_v4::loopback(), port});
  socket.set_option(tcp::no_delay(true));
  return socket;
}

// Echoes every byte back on one connection at a time, until its acceptor is closed.
class EchoServer {
 public:
  EchoServer() : acceptor_(context_, {asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this] {
      boost::system::error_code error;
      for (;;) {
        tcp::socket socket = acceptor_.accept(error);
        if (error) return;
        socket.set_option(tcp::no_delay(true), error);
        char byte = 0;
        while (asio::read(socket, asio::buffer(&byte, 1), error) == 1 &&
               asio::write(socket, asio::buffer(&byte, 1), error) == 1) {
        }
      }
    });
  }
  ~EchoServer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// Goals written straight into the store, so that listing them does the work of a used install.
bool store_goals(const std::filesystem::path& data_folder) {
  auto database = kestrune::sidecar::Database::open(data_folder / kestrune::sidecar::database_file_name);
  if (!database) return false;
  auto stored =
      (*database)->transaction([](kestrune::sidecar::Connection& connection) -> kestrune::Result<void> {
        for (int number = 0; number < stored_goals; ++number) {
          auto goal = connection.prepare(
              "INSERT INTO goals (id, title, description, status, pipeline_profile_id, target_branch,"
              " optimization_strategy, auto_model, created_at, updated_at) VALUES (?1, ?2, 'A goal to list.',"
              " 'pending', 'profile-default', 'main', 'balanced', 0, '2026-01-01T00:00:00Z',"
              " '2026-01-01T00:00:00Z')");
          if (!goal) return kestrune::failure(goal.error());
          if (auto done =
                  goal->bind("goal-bench-" + std::to_string(number), "Goal " + std::to_string(number)).run();
              !done)
            return done;
        }
        return {};
      });
  return static_cast<bool>(stored);
}

void get_keep_alive(benchmark::State& state, std::uint16_t port, const char* target) {
  asio::io_context context;
  tcp::socket socket = connect_to(context, port);
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::authorization, "Bearer " + std::string(token));
  // Room for a whole answer, so that each read takes all the bytes that have arrived, as an HTTP
  // client does; an empty buffer would make Beast read 512 bytes at a time.
  boost::beast::flat_buffer buffer;
  buffer.reserve(answer_buffer_bytes);
  for (auto _ : state) {
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    if (response.result_int() != 200) {
      state.SkipWithError((std::string(target) + " did not answer 200").c_str());
      break;
    }
  }
}

void raw_tcp_round_trip(benchmark::State& state, std::uint16_t port) {
  asio::io_context context;
  tcp::socket socket = connect_to(context, port);
  char byte = 'x';
  for (auto _ : state) {
    asio::write(socket, asio::buffer(&byte, 1));
    asio::read(socket, asio::buffer(&byte, 1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  kestrune::bench::StandIn stand_in;
  if (!stand_in.running() || !store_goals(stand_in.data_folder())) {
    std::fprintf(stderr, "sidecar_bench: the server did not start or the goals were not stored\n");
    return EXIT_FAILURE;
  }
  EchoServer echo;

  // Bounded: a fixed number of repetitions of a fixed minimum time each.
  for (auto* benchmark :
       {benchmark::RegisterBenchmark(health_name, get_keep_alive, stand_in.port(), "/api/health"),
        benchmark::RegisterBenchmark(goals_name, get_keep_alive, stand_in.port(), "/api/goals"),
        benchmark::RegisterBenchmark(raw_name, raw_tcp_round_trip, echo.port())}) {
    benchmark->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  kestrune::bench::MedianReporter reporter;
  kestrune::bench::run_interleaved(argc, argv, reporter);

  if (!reporter.medians.contains(health_name) || !reporter.medians.contains(goals_name) ||
      !reporter.medians.contains(raw_name) || reporter.medians[raw_name] <= 0) {
    std::fprintf(stderr, "sidecar_bench: no medians to compare\n");
    return EXIT_FAILURE;
  }
  std::printf("sidecar: GET /api/health (keep-alive) / raw TCP round trip = %.2fx (goal <= %.0fx)\n",
              reporter.medians[health_name] / reporter.medians[raw_name], health_goal);
  std::printf("sidecar: GET /api/goals (%d goals, keep-alive) / raw TCP round trip = %.2fx (goal <= %.0fx)\n",
              stored_goals, reporter.medians[goals_name] / reporter.medians[raw_name], goals_goal);
  return EXIT_SUCCESS;
}
