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

std::set<pid_t> leftovers(const std::vector<RunProcess>& runs) {
  const auto table = platform::list_processes();
  std::map<std::string, const RunProcess*, std::less<>> by_id;
  for (const RunProcess& run : runs) by_id.emplace(run.run_id, &run);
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
    auto id = platform::environment_value(entry.pid, run_id_variable);
    if (!id) continue;
    auto run = by_id.find(*id);
    if (run != by_id.end() && platform::started_since(entry, run->second->start_key)) found.insert(entry.pid);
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
