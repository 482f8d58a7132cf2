// What runs left running on this machine once nothing supervises them: at start-up what the runs
// of an earlier server left, and during a run what it left when its supervisor was killed. That is
// the run's first process when it still is the one recorded, everything below it, and every
// process that started after that run's first process and either carries the run's id in its
// environment or works in the run's own folder (an agent's child may clear its environment or
// write its title over it, but it cannot leave the folder it works in unseen).
#pragma once

#include <vector>

#include "sidecar/store/agent_run_repository.h"

namespace kestrune::sidecar {

// The environment variable every process of a run carries, holding the run's id.
inline constexpr std::string_view run_id_variable = "KESTRUNE_RUN_ID";

// SIGKILL to all of them, looked for again until none is left or a few seconds have passed.
// Processes below this one are left alone: they are its own work and the runs it still
// supervises. Answers how many were still there at the end.
std::size_t end_leftover_processes(const std::vector<RunProcess>& runs);

}  // namespace kestrune::sidecar
