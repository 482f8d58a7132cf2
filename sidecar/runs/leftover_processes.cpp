#include "sidecar/runs/leftover_processes.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "platform/process_table.h"
#include "sidecar/runs/process_record.h"

namespace kestrune::sidecar {

namespace {

struct Leftovers {
  std::set<pid_t> first;  // the runs' first processes
  std::set<pid_t> below;  // all else of theirs
};

Leftovers leftovers(const std::vector<RunProcess>& runs, const std::filesystem::path& data_folder) {
  const auto table = platform::list_processes();
  std::map<pid_t, const platform::ProcessEntry*> entries;
  for (const platform::ProcessEntry& entry : table) entries.emplace(entry.pid, &entry);
  auto living = [&](pid_t pid) -> const platform::ProcessEntry* {
    auto found = entries.find(pid);
    return found == entries.end() || found->second->state == 'Z' ? nullptr : found->second;
  };
  const pid_t self = ::getpid();
  std::set<pid_t> own;
  for (pid_t below : platform::living_descendants(self, table)) own.insert(below);

  Leftovers found;
  for (const RunProcess& run : runs) {
    const auto pid = static_cast<pid_t>(run.process_id);
    if (pid <= 1 || living(pid) == nullptr || platform::process_start_key(pid) != run.start_key) continue;
    found.first.insert(pid);
    for (pid_t below : platform::living_descendants(pid, table)) found.below.insert(below);
  }
  // What the first process's tree no longer holds: it only counts as the run's when it started
  // since the run did.
  auto take = [&](const platform::ProcessEntry& entry, const RunProcess& run) {
    if (entry.pid == self || own.contains(entry.pid) || found.first.contains(entry.pid) ||
        !platform::started_since(entry, run.start_key))
      return false;
    found.below.insert(entry.pid);
    return true;
  };
  std::map<std::string, const RunProcess*, std::less<>> by_id;
  for (const RunProcess& run : runs) {
    by_id.emplace(run.run_id, &run);
    for (const RecordedProcess& recorded :
         read_process_record(process_record_file(data_folder, run.run_id))) {
      const platform::ProcessEntry* entry = living(recorded.pid);
      if (entry == nullptr || platform::start_key_of(*entry) != recorded.start_key || !take(*entry, run))
        continue;
      for (pid_t below : platform::living_descendants(recorded.pid, table)) {
        if (const platform::ProcessEntry* child = living(below)) take(*child, run);
      }
    }
  }
  for (const platform::ProcessEntry& entry : table) {
    if (entry.state == 'Z') continue;
    auto id = platform::environment_value(entry.pid, run_id_variable);
    if (!id) continue;
    if (auto named = by_id.find(*id); named != by_id.end()) take(entry, *named->second);
  }
  return found;
}

}  // namespace

std::vector<pid_t> end_leftover_processes(const std::vector<RunProcess>& runs,
                                          const std::filesystem::path& data_folder) {
  if (runs.empty()) return {};
  const auto deadline = std::chrono::steady_clock::now() + leftover_search_limit;
  for (;;) {
    const Leftovers found = leftovers(runs, data_folder);
    if ((found.first.empty() && found.below.empty()) || std::chrono::steady_clock::now() >= deadline) {
      std::vector<pid_t> left(found.below.begin(), found.below.end());
      left.insert(left.end(), found.first.begin(), found.first.end());
      return left;
    }
    // While a run's first process lives, what its processes start as they end is handed to it,
    // where the next look finds it; so it goes once nothing else of the run is left.
    for (pid_t pid : found.below.empty() ? found.first : found.below) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kestrune::sidecar
