#include "sidecar/routes/adapter_detection.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& candidate) {
  std::error_code error;
  return fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<DetectedAdapter> detect_adapters(std::string_view path_variable) {
  std::vector<DetectedAdapter> detected;
  for (std::string_view name : local_adapters) {
    DetectedAdapter adapter{std::string(name), std::nullopt};
    std::string_view rest = path_variable;
    while (!adapter.path) {
      std::size_t colon = rest.find(':');
      std::string_view folder = rest.substr(0, colon);
      // An empty entry would mean the working folder, which is not a place to pick tools from.
      if (!folder.empty() && folder.front() == '/') {
        fs::path candidate = fs::path(folder) / name;
        if (is_executable_file(candidate)) adapter.path = candidate.string();
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    detected.push_back(std::move(adapter));
  }
  return detected;
}

std::vector<DetectedAdapter> AdapterDetector::adapters(bool fresh) {
  std::lock_guard lock(mutex_);
  if (fresh || !last_) {
    const char* path = std::getenv("PATH");
    last_ = detect_adapters(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  }
  return *last_;
}

}  // namespace kestrune::sidecar
