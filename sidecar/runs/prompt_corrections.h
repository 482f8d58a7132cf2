// The corrections a run's agent is given, written after the prompt it was started with.
#pragma once

#include <string>
#include <vector>

#include "sidecar/store/correction_repository.h"

namespace kestrune::sidecar {

std::string prompt_with_corrections(std::string prompt, const std::vector<Correction>& corrections);

}  // namespace kestrune::sidecar
