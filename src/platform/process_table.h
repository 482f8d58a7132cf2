// What /proc tells of the processes of this machine: who is whose parent, and which process a
// number names, so a number that was taken again by another process is never mistaken for it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = '?';  // 'Z' for a zombie, 'D' for uninterruptible sleep
  std::uint64_t start_ticks = 0;
  pid_t group = 0;  // its process group
  long threads = 0;
};

// Every process this one can see.
std::vector<ProcessEntry> list_processes();

// Names one process for as long as the machine runs: the boot and the process's start time.
// None when there is no such process.
std::optional<std::string> process_start_key(pid_t pid);

// The start key of the process `entry` was read from.
std::string start_key_of(const ProcessEntry& entry);

// Whether `entry` started, in this boot, no earlier than the process `start_key` names.
bool started_since(const ProcessEntry& entry, std::string_view start_key);

// Processes below `root` in `table` (its children, theirs, ...), without `root`; zombies left out.
std::vector<pid_t> living_descendants(pid_t root, const std::vector<ProcessEntry>& table);

// The same, found through each process's own list of children, so a small tree costs a few reads
// however many processes the machine runs (the whole table where the system keeps no such lists).
std::vector<ProcessEntry> living_descendants(pid_t root);

// The value of `name` in the environment `pid` was started with; none when it has no such
// variable or its environment cannot be read (another user's).
std::optional<std::string> environment_value(pid_t pid, std::string_view name);

// The program name of `pid` as the system shows it, e.g. "sleep"; empty when unknown.
std::string process_name(pid_t pid);

}  // namespace kestrune::platform
