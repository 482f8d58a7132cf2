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
  // The scanned host key awaiting the user's trust.
  std::string pending_key_type;
  std::string pending_key;
};

struct PendingHostKey {
  std::string type;
  std::string base64;
};

// What a probe learnt; absent values are stored as absent.
struct HostProbe {
  std::string status;
  std::optional<std::string> os_info;
  std::optional<std::string> available_adapters_json;
  std::optional<std::string> last_error;
};

class WorkspaceRepository {
 public:
  explicit WorkspaceRepository(Database& database) : database_(database) {}

  // Newest first.
  Result<std::vector<SandboxWorkspace>> sandboxes();
  // In the order they were added.
  Result<std::vector<RemoteHost>> remote_hosts();
  Result<std::optional<RemoteHost>> find_remote_host(std::string_view id);
  // A new host, not yet probed: its status is "unknown".
  Result<RemoteHost> add_remote_host(const NewRemoteHost& host);
  Result<std::optional<PendingHostKey>> pending_host_key(std::string_view id);
  // The pending key was pinned: the host is verified and, not yet connected, offline.
  Result<void> mark_host_key_verified(std::string_view id);
  Result<void> set_host_status(std::string_view id, std::string_view status,
                               const std::optional<std::string>& last_error);
  // Also stamps last_probed_at.
  Result<void> store_host_probe(std::string_view id, const HostProbe& probe);
  // Hosts left "online" by an earlier process, whose connections ended with it.
  Result<void> mark_online_hosts_offline();
  Result<bool> remote_host_has_projects(std::string_view id);
  Result<void> remove_remote_host(std::string_view id);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
