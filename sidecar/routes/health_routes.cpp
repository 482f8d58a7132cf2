/*
 * Answers the health and diagnostics requests with the server's version, platform, architecture
 * and uptime. The platform and architecture are read once, when the routes are made, and copied
 * into both handlers, while the uptime and memory size are worked out for each request.
 */
#include "sidecar/routes/health_routes.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "sidecar/http/server_version.h"

namespace kestrune::sidecar {

namespace {

struct SystemNames {
  std::string platform;  // lower-case kernel name: "linux", "darwin"
  std::string machine;
};

// A failing uname gives "unknown" for both names instead of an error, so the routes can still be
// registered.
SystemNames system_names() {
  utsname names{};
  if (::uname(&names) != 0) return {"unknown", "unknown"};
  std::string platform = names.sysname;
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::ranges::transform(platform, platform.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return {platform, names.machine};
}

// The process's resident size in whole megabytes, when the system tells it.
std::optional<std::int64_t> resident_megabytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t total_pages = 0;
  std::int64_t resident_pages = 0;
  // The first two numbers of statm are counts of pages, total and then resident. Where /proc does
  // not exist the read fails and no size is given.
  if (!(statm >> total_pages >> resident_pages)) return std::nullopt;
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return std::nullopt;
  // Multiplied before dividing so that small sizes are not lost: 25600 pages of 4096 bytes give
  // 104857600 bytes, which is 100. The remainder is dropped.
  return resident_pages * page_size / (1024 * 1024);
}

// Pages show the uptime as a count of seconds; a fraction of one is only noise there.
std::int64_t whole_seconds_since(std::chrono::steady_clock::time_point started) {
  // The steady clock keeps the uptime right when the system time is changed. The cast cuts off, so
  // 59.9 seconds shows as 59.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

std::string_view architecture_name(std::string_view machine) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> names{{
      {"x86_64", "x64"},
      {"amd64", "x64"},
      {"aarch64", "arm64"},
      {"arm64", "arm64"},
      {"i686", "ia32"},
      {"armv7l", "arm"},
  }};
  for (const auto& [uname_name, name] : names) {
    if (uname_name == machine) return name;
  }
  // An unlisted machine keeps its own name, "riscv64" for instance. The result then views the
  // caller's text, so it must be copied if it is to outlive that; health_routes makes a string of
  // it.
  return machine;
}

std::vector<Route> health_routes(const RouteContext& context) {
  SystemNames system = system_names();
  std::string platform = system.platform;
  std::string arch(architecture_name(system.machine));
  auto started = context.started;
  return {
      {HttpMethod::get, "/api/health",
       [platform, arch, started](const ApiRequest&) -> Result<ApiResponse> {
         std::int64_t uptime = whole_seconds_since(started);
         return ApiResponse::json({
             {"status", "ok"},
             {"version", server_version()},
             {"mode", "local"},
             {"uptime", uptime},
             {"platform", platform},
             {"arch", arch},
             {"agentsRunning", 0},
             {"bunVersion", "kestrune-server " + std::string(server_version())},
         });
       }},
      {HttpMethod::get, "/api/diagnostics",
       [platform, arch, started](const ApiRequest&) -> Result<ApiResponse> {
         std::int64_t uptime = whole_seconds_since(started);
         nlohmann::json answer = {
             {"appVersion", server_version()},
             {"platform", platform},
             {"arch", arch},
             {"bunVersion", "kestrune-server " + std::string(server_version())},
             {"uptime", uptime},
         };
         // The key is left out when the size is unknown, so a reader must allow for its absence.
         if (auto megabytes = resident_megabytes()) answer["memoryUsageMB"] = *megabytes;
         return ApiResponse::json(answer);
       }},
  };
}

}  // namespace kestrune::sidecar
