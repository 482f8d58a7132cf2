// The ApiError answer for a refusal of the agent runner or the goal pipeline.
#pragma once

#include "sidecar/http/api_message.h"
#include "sidecar/runs/agent_runner.h"

namespace kestrune::sidecar {

inline ApiResponse refused(const RunRefusal& refusal) {
  return ApiResponse::error(static_cast<unsigned>(refusal.status), refusal.code, refusal.message);
}

}  // namespace kestrune::sidecar
