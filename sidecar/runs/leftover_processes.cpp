#include "sidecar/runs/leftover_processes.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "platform/process_table.h"

namespace kestrune::sidecar {

namespace {

bool is_in_folder(std::string_view path, std::string_view folder) {
  if (folder.empty() || !path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

// The run whose own folder `pid` works in, if any.
const RunProcess* run_of_folder(pid_t pid, const std::vector<const RunProcess*>& with_folders) {
  if (with_folders.empty()) return nullptr;
  auto folder = platform::working_folder(pid);
  if (!folder) return nullptr;
  for (const RunProcess* run : with_folders) {
    if (is_in_folder(*folder, *run->folder)) return run;
  }
  return nullptr;
}

std::set<pid_t> leftovers(const std::vector<RunProcess>& runs) {
  const auto table = platform::list_processes();
  std::map<std::string, const RunProcess*, std::less<>> by_id;
  std::vector<const RunProcess*> with_folders;
  for (const RunProcess& run : runs) {
    by_id.emplace(run.run_id, &run);
    if (run.folder) with_folders.push_back(&run);
  }
  std::map<pid_t, char> states;
  for (const platform::ProcessEntry& entry : table) states.emplace(entry.pid, entry.state);
  std::set<pid_t> found;
  for (const RunProcess& run : runs) {
    const auto pid = static_cast<pid_t>(run.process_id);
    auto state = states.find(pid);
    if (pid <= 1 || state == states.end() || state->second == 'Z' ||
        platform::process_start_key(pid) != run.start_key)
      continue;
    found.insert(pid);
    for (pid_t below : platform::living_descendants(pid, table)) found.insert(below);
  }
  const pid_t self = ::getpid();
  std::set<pid_t> own;
  for (pid_t below : platform::living_descendants(self, table)) own.insert(below);
  for (const platform::ProcessEntry& entry : table) {
    if (entry.pid == self || entry.state == 'Z' || found.contains(entry.pid) || own.contains(entry.pid))
      continue;
    const RunProcess* run = nullptr;
    if (auto id = platform::environment_value(entry.pid, run_id_variable)) {
      auto named = by_id.find(*id);
      if (named != by_id.end()) run = named->second;
    }
    if (run == nullptr) run = run_of_folder(entry.pid, with_folders);
    if (run != nullptr && platform::started_since(entry, run->start_key)) found.insert(entry.pid);
  }
  return found;
}

}  // namespace

std::size_t end_leftover_processes(const std::vector<RunProcess>& runs) {
  if (runs.empty()) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const std::set<pid_t> found = leftovers(runs);
    if (found.empty() || std::chrono::steady_clock::now() >= deadline) return found.size();
    for (pid_t pid : found) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kestrune::sidecar
