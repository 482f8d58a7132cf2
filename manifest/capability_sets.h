// The window shell's permission catalogue and the application's two grant sets, and the capability
// table compiled from them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "manifest/capability_table.h"

namespace kestrune::manifest {

// For each facility of the window shell: its commands and its default allowance.
const std::vector<FacilityPermissions>& shell_permission_catalogue();

// `base-access` and `window-control`. The loopback patterns name the sidecar's port, so no other
// local web server loaded into a window gains anything.
std::vector<GrantSet> application_grant_sets(std::uint16_t sidecar_port);

Result<CapabilityTable> build_capability_table(std::uint16_t sidecar_port);

}  // namespace kestrune::manifest
