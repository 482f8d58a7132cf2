// The team organisation of the signed-in account: members, policies, single sign-on through a
// GitHub organisation, the audit log with its CSV export, and the memories shared per project.
#pragma once

#include <string>
#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"
#include "sidecar/store/team_repository.h"

namespace kestrune::sidecar {

std::vector<Route> team_routes(const RouteContext& context);

// The audit log as CSV: a header line, then one line per entry. Every cell is quoted, and a cell
// a spreadsheet would read as a formula is prefixed with "'".
std::string audit_log_csv(const std::vector<OrgAuditEntry>& entries);

}  // namespace kestrune::sidecar
