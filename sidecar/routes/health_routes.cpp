#include "sidecar/routes/health_routes.h"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "sidecar/server_version.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

struct SystemNames {
  std::string platform;  // lower-case kernel name: "linux", "darwin"
  std::string machine;
};

SystemNames system_names() {
  utsname names{};
  if (::uname(&names) != 0) return {"unknown", "unknown"};
  std::string platform = names.sysname;
  std::ranges::transform(platform, platform.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return {platform, names.machine};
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
  return machine;
}

std::vector<Route> health_routes(const RouteContext& context) {
  SystemNames system = system_names();
  std::string platform = system.platform;
  std::string arch(architecture_name(system.machine));
  auto started = context.started;
  return {
      {http::verb::get, "/api/health",
       [platform, arch, started](const ApiRequest&) -> Result<ApiResponse> {
         double uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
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
  };
}

}  // namespace kestrune::sidecar
