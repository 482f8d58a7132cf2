// The sidecar's readiness for a test whose own process stands in for the sidecar.
#pragma once

#include <unistd.h>

#include <memory>

#include "host/sidecar_launch.h"
#include "host/waiting.h"

namespace kestrune::testing {

inline std::shared_ptr<host::SidecarReadiness> in_process_sidecar(std::uint16_t port) {
  auto readiness = std::make_shared<host::SidecarReadiness>(port, host::Waiting::real().listens);
  readiness->started(::getpid());
  return readiness;
}

}  // namespace kestrune::testing
