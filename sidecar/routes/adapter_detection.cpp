/*
 * Finds the local agents' tools by walking a PATH-style list of folders, without starting them.
 * detect_adapters gives one entry per known name, found or not, and AdapterDetector keeps that
 * list until a caller asks for a fresh one.
 */
#include "sidecar/routes/adapter_detection.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& candidate) {
  // The error_code overload reports a missing file as false instead of throwing. access alone
  // would also accept a folder that can be entered.
  std::error_code error;
  return fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> find_executable(std::string_view name, std::string_view path_variable) {
  std::string_view rest = path_variable;
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // An empty entry would mean the working folder, which is not a place to pick tools from.
    if (!folder.empty() && folder.front() == '/') {
      fs::path candidate = fs::path(folder) / name;
      if (is_executable_file(candidate)) return candidate.string();
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::string search_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::vector<DetectedAdapter> detect_adapters(std::string_view path_variable) {
  std::vector<DetectedAdapter> detected;
  for (std::string_view name : local_adapters)
    detected.push_back({std::string(name), find_executable(name, path_variable)});
  return detected;
}

std::vector<DetectedAdapter> AdapterDetector::adapters(bool fresh) {
  // Held during the walk as well, so callers arriving together wait for one result instead of each
  // searching; they get a copy.
  std::lock_guard lock(mutex_);
  if (fresh || !last_) {
    last_ = detect_adapters(search_path());
  }
  return *last_;
}

}  // namespace kestrune::sidecar
