// The ApiError answer for a refusal of the agent runner or the goal pipeline.
#pragma once

#include "sidecar/http/api_message.h"
#include "sidecar/runs/agent_runner.h"

namespace kestrune::sidecar {

inline ApiResponse refused(const RunRefusal& refusal) {
  return ApiResponse::error(static_cast<unsigned>(refusal.status), refusal.code, refusal.message);
}

// An ApiError answer (of the remote hosts, say) as the runner's refusal.
inline RunRefusal refusal_of(const ApiResponse& answer) {
  nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
  std::string code = body.is_object() ? body.value("code", "") : "";
  std::string message = body.is_object() ? body.value("error", "") : "";
  return {static_cast<int>(answer.status), code.empty() ? "REFUSED" : code,
          message.empty() ? "The request was refused." : message};
}

}  // namespace kestrune::sidecar
