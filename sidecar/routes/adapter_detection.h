// Finding the agent command-line tools ("claude", "gemini", "codex") on the PATH.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

inline constexpr std::array<std::string_view, 3> local_adapters = {"claude", "gemini", "codex"};

struct DetectedAdapter {
  std::string name;
  std::optional<std::string> path;  // none: not found
};

// The first executable file called `name` in the absolute folders of `path_variable`.
std::optional<std::string> find_executable(std::string_view name, std::string_view path_variable);
// The PATH of this process, or the usual system folders when it has none.
std::string search_path();

// Looks for each local adapter's executable in the folders of `path_variable`, first match wins.
// The tools are not run: starting an unknown program to ask its version is not worth the risk.
std::vector<DetectedAdapter> detect_adapters(std::string_view path_variable);

// Keeps the last detection, so the boot poll's frequent reads do not walk the PATH every time.
class AdapterDetector {
 public:
  // The last detection, or a fresh one when there is none yet or `fresh` is asked for.
  std::vector<DetectedAdapter> adapters(bool fresh);

 private:
  std::mutex mutex_;
  std::optional<std::vector<DetectedAdapter>> last_;
};

}  // namespace kestrune::sidecar
