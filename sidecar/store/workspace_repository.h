// The records of where agents work: isolated workspaces and remote hosts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct SandboxWorkspace {
  std::string id;
  std::string label;
  std::string status;
  std::int64_t files_changed = 0;
  std::int64_t lines_added = 0;
  std::int64_t lines_removed = 0;
  std::string created_at;
};

struct RemoteHost {
  std::string id;
  std::string label;
  std::string host;
  std::int64_t port = 22;
  std::string user;
  std::optional<std::string> identity_file;
  std::string status;
  bool host_key_verified = false;
  std::optional<std::string> os_info;
  std::optional<std::string> last_probed_at;
  std::optional<std::string> available_adapters_json;
  std::optional<std::string> last_error;
};

struct NewRemoteHost {
  std::string label;
  std::string host;
  std::int64_t port = 22;
  std::string user;
  std::optional<std::string> identity_file;
};

// Lines agents wrote for one project, and those of them no person has reviewed yet.
struct AgentLines {
  std::int64_t dark = 0;
  std::int64_t total = 0;
};

class WorkspaceRepository {
 public:
  explicit WorkspaceRepository(Database& database) : database_(database) {}

  // Newest first.
  Result<std::vector<SandboxWorkspace>> sandboxes();
  Result<AgentLines> agent_lines(std::string_view project_id);
  // In the order they were added.
  Result<std::vector<RemoteHost>> remote_hosts();
  Result<bool> remote_host_exists(std::string_view id);
  Result<std::optional<RemoteHost>> find_remote_host(std::string_view id);
  // A new host, not yet probed: its status is "unknown".
  Result<RemoteHost> add_remote_host(const NewRemoteHost& host);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
