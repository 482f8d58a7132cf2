#include "sidecar/runs/leftover_processes.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "platform/process_table.h"

namespace kestrune::sidecar {

namespace {

// Whether `pid` works in `folder` or below it, also once the folder is removed.
bool works_in(pid_t pid, std::string_view folder) {
  if (folder.empty()) return false;
  auto working = platform::working_folder(pid);
  if (!working) return false;
  std::string_view place = *working;
  if (place.ends_with(" (deleted)")) place.remove_suffix(std::string_view(" (deleted)").size());
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  return place.starts_with(folder) && (place.size() == folder.size() || place[folder.size()] == '/');
}

// What a run left whose first process is gone is known by the run's id in its environment, or,
// for a process that cleared its environment or wrote its title over it (setproctitle, perl's
// $0), by working in the run's own folder. Either way only processes started since the run.
bool belongs_to(const platform::ProcessEntry& entry, const RunProcess& run) {
  if (!platform::started_since(entry, run.start_key)) return false;
  return platform::environment_value(entry.pid, run_id_variable) == run.run_id ||
         works_in(entry.pid, run.folder);
}

std::set<pid_t> leftovers(const std::vector<RunProcess>& runs) {
  const auto table = platform::list_processes();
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
  for (const platform::ProcessEntry& entry : table) {
    if (entry.pid == self || entry.state == 'Z' || found.contains(entry.pid)) continue;
    if (std::ranges::any_of(runs, [&](const RunProcess& run) { return belongs_to(entry, run); }))
      found.insert(entry.pid);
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
