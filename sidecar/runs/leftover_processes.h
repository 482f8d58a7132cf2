// What runs left running on this machine once nothing supervises them: at start-up what the runs
// of an earlier server left, and during a run what it left when its supervisor was killed or did
// not end the tree when asked. That is the run's first process when it still is the one recorded
// and everything below it; every process the run's supervisor recorded below it
// (sidecar/runs/process_record.h) that still is that process, with what it started since; and every
// process that started after the run's first process and carries the run's id in its environment.
// A process that merely works in the run's folder is not the run's: the user may have opened a
// shell there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "sidecar/store/agent_run_repository.h"

namespace kestrune::sidecar {

// The environment variable every process of a run carries, holding the run's id.
inline constexpr std::string_view run_id_variable = "KESTRUNE_RUN_ID";

// How long the processes are looked for again at most.
inline constexpr std::chrono::seconds leftover_search_limit{5};

// SIGKILL to all of them, looked for again until none is left or the limit has passed; a run's
// first process goes last. Processes below this one are left alone but for the runs' own trees:
// they are its own work and the runs it still supervises. `data_folder` holds the runs' records.
// Answers those still there at the end.
std::vector<pid_t> end_leftover_processes(const std::vector<RunProcess>& runs,
                                          const std::filesystem::path& data_folder);

}  // namespace kestrune::sidecar
