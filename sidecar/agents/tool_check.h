// Running an agent tool briefly to see that it works: its --version, or a custom agent's health
// check. Always by argument vector, standard input closed, bounded in time and output.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::sidecar {

struct AgentCheckSettings {
  // A local CLI's --version.
  std::chrono::milliseconds version_timeout{5000};
  // A custom agent's health check.
  std::chrono::milliseconds test_timeout{10000};
  // After a time-out: from SIGTERM to SIGKILL.
  std::chrono::milliseconds stop_grace{2000};
};

// What a check keeps of each output stream.
inline constexpr std::size_t check_output_limit = 4096;

struct ToolCheck {
  bool ok = false;  // the tool exited with status 0
  // Its first output line; on failure what went wrong.
  std::string message;
};

struct ToolCheckLimits {
  std::chrono::milliseconds timeout;
  std::chrono::milliseconds stop_grace;
  std::optional<std::filesystem::path> working_folder;
};

ToolCheck check_tool(const std::vector<std::string>& argv, const ToolCheckLimits& limits);

// Runs the check in a fresh folder of its own that is removed afterwards, so whatever the tool
// writes where it starts goes nowhere.
ToolCheck check_tool_in_scratch_folder(const std::vector<std::string>& argv, const ToolCheckLimits& limits);

}  // namespace kestrune::sidecar
