// api_fetch of a small JSON answer through the command router and the shared client, against the
// same request sent straight with libcurl on one reused connection; beside it the command's own work
// called on the benchmark's thread, which leaves out the router's hops (onto the main thread, then a
// worker of the runtime, and back); then 64 calls at a time.
#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include "bench_support.h"
#include "host/commands/command_router.h"
#include "host/commands/http_commands.h"
#include "host/sidecar_launch.h"
#include "host/waiting.h"
#include "shell/headless/headless_shell.h"

namespace {

constexpr const char* bridged_name = "api_fetch_through_router";
constexpr const char* direct_name = "libcurl_reused_connection";
constexpr const char* own_work_name = "api_fetch_on_this_thread";

nlohmann::json health_request() {
  return {{"path", "/api/health"}, {"method", "GET"}, {"headers", nlohmann::json::object()}};
}

// Waits on each future before making the next call, so one call is under way at a time and the
// figure is a full round trip. An error or another status stops the benchmark, since a quick
// refusal would otherwise count as a quick request.
void api_fetch_through_router(benchmark::State& state, kestrune::shell::HeadlessShell* shell) {
  for (auto _ : state) {
    const auto answer =
        shell->invoke_as_page("main", "asset://localhost", "api_fetch", health_request()).get();
    if (!answer || (*answer)["status"] != 200) {
      state.SkipWithError("api_fetch did not answer 200");
      break;
    }
  }
}

void api_fetch_on_this_thread(benchmark::State& state, kestrune::shell::HeadlessShell* shell) {
  // Built once before the timed loop, so making the JSON is no part of this figure.
  const kestrune::shell::Invocation call{"api_fetch", health_request(), "main", "asset://localhost"};
  for (auto _ : state) {
    const auto answer = kestrune::host::api_fetch(*shell, call);
    if (!answer || (*answer)["status"] != 200) {
      state.SkipWithError("api_fetch did not answer 200");
      break;
    }
  }
}

// libcurl treats a return other than size * count as a write error and ends the transfer, so the
// full count is reported although the bytes are dropped.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void libcurl_reused_connection(benchmark::State& state, std::uint16_t port) {
  // One handle serves the whole loop, because libcurl keeps an open connection in the handle for
  // the next transfer to the same host.
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/health";
  // libcurl copies the header text but not the list, so the temporary string may go at once while
  // the list must live until the last transfer.
  curl_slist* headers = curl_slist_append(
      nullptr, ("Authorization: Bearer " + std::string(kestrune::bench::internal_token)).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  for (auto _ : state) {
    // Must be a long: curl_easy_getinfo writes the response code through a long pointer.
    long status = 0;
    // The comma expression reads the status only after a successful transfer and then yields the
    // comparison: 200 gives false and the loop goes on, 503 gives true and ends it.
    if (curl_easy_perform(curl) != CURLE_OK ||
        (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status), status != 200)) {
      state.SkipWithError("libcurl request failed");
      break;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

// Requests per second with 64 calls under way at once, over a fixed number of calls.
double concurrent_requests_per_second(kestrune::shell::HeadlessShell& shell) {
  // 4096 is a multiple of 64, so the loop makes exactly 64 full batches and the final division
  // counts the calls really made.
  constexpr int in_flight = 64;
  constexpr int total = 4096;
  const auto start = std::chrono::steady_clock::now();
  for (int done = 0; done < total; done += in_flight) {
    std::vector<std::future<kestrune::Result<kestrune::shell::CommandValue>>> calls;
    for (int i = 0; i < in_flight; ++i) {
      calls.push_back(shell.invoke_as_page("main", "asset://localhost", "api_fetch", health_request()));
    }
    // The whole batch is waited for before the next begins, so its slowest call sets the pace.
    for (auto& call : calls) {
      if (!call.get()) return 0;
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return total / elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
  // Declared before the shell, so it is destroyed after it.
  kestrune::bench::StandIn stand_in;
  if (!stand_in.running()) {
    std::fprintf(stderr, "host_commands_bench: the stand-in did not start\n");
    return EXIT_FAILURE;
  }
  kestrune::shell::HeadlessShell shell;
  // The stand-in runs in this process.
  auto readiness = std::make_shared<kestrune::host::SidecarReadiness>(
      stand_in.port(), kestrune::host::Waiting::real().listens);
  readiness->started(::getpid());
  shell.manage_state(std::make_shared<kestrune::host::SidecarRedirectUrl>(
      stand_in.port(), std::string(kestrune::bench::internal_token), std::move(readiness)));
  kestrune::shell::Registrations registrations;
  registrations.invoke_handler(kestrune::host::invoke_handler);
  if (!shell.start(std::move(registrations),
                   *kestrune::manifest::build_application_context(kestrune::manifest::embedded_asset_table(),
                                                                  stand_in.port())))
    return EXIT_FAILURE;

  for (auto* benchmark :
       {benchmark::RegisterBenchmark(bridged_name, api_fetch_through_router, &shell),
        benchmark::RegisterBenchmark(direct_name, libcurl_reused_connection, stand_in.port()),
        benchmark::RegisterBenchmark(own_work_name, api_fetch_on_this_thread, &shell)}) {
    benchmark->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  kestrune::bench::MedianReporter reporter;
  kestrune::bench::run_interleaved(argc, argv, reporter);
  // Checked before the lookups below, which would otherwise divide by the entry of a missing name.
  if (!reporter.medians.contains(bridged_name) || !reporter.medians.contains(direct_name) ||
      !reporter.medians.contains(own_work_name)) {
    std::fprintf(stderr, "host_commands_bench: no medians to compare\n");
    return EXIT_FAILURE;
  }
  std::printf(
      "host: api_fetch through the router / libcurl on a reused connection = %.2fx (goal: within 1.3x)\n",
      reporter.medians[bridged_name] / reporter.medians[direct_name]);
  // With medians of 130 us routed, 110 us direct and 100 us for libcurl, this prints 1.10x and 20
  // us of 130.
  std::printf("host: api_fetch's own work / libcurl = %.2fx; the router's thread hops: %.0f us of %.0f\n",
              reporter.medians[own_work_name] / reporter.medians[direct_name],
              reporter.medians[bridged_name] - reporter.medians[own_work_name],
              reporter.medians[bridged_name]);
  std::printf("host: api_fetch with 64 calls in flight = %.0f requests/s\n",
              concurrent_requests_per_second(shell));
  return EXIT_SUCCESS;
}
