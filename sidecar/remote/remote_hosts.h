// SSH hosts agents may work on: their pinned host keys, probes, master connections, the user's
// SSH configuration and the git repositories on them. Every ssh run is an argument vector with
// checked fields, "--" before the host and a fixed remote command, and checks the host key
// strictly against the pin.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "sidecar/http/request_body.h"
#include "sidecar/remote/remote_access.h"
#include "sidecar/remote/ssh_config_hosts.h"
#include "sidecar/store/database.h"
#include "sidecar/store/workspace_repository.h"

namespace kestrune::sidecar {

struct RemoteHostSettings {
  // Looked up in PATH unless they are paths.
  std::string ssh_program = "ssh";
  std::string keyscan_program = "ssh-keyscan";
  // The configuration the import reads; absent: ~/.ssh/config of the server's user.
  std::optional<std::filesystem::path> ssh_config;
  std::chrono::seconds connect_timeout{10};
};

struct RemoteRepository {
  std::string path;
  std::string remote_url;  // empty when the repository has no origin
  std::string branch;      // empty on a detached HEAD
};

// The repositories the listing script printed: NUL-separated path, URL and branch triples.
std::vector<RemoteRepository> parse_remote_repositories(std::string_view output);

// The fields of a host as the add form sends them, checked before anything reaches ssh.
struct HostFields {
  std::string label;
  std::string host;
  std::int64_t port = 22;
  std::string user;
  std::optional<std::string> identity_file;
};
Checked<HostFields> checked_host_fields(const nlohmann::json& body);

struct AddedHost {
  std::string id;
  std::string fingerprint;
  std::string fingerprint_type;
};

class RemoteHosts {
 public:
  RemoteHosts(Database& database, std::filesystem::path data_folder, RemoteHostSettings settings);
  // Ends every master connection.
  ~RemoteHosts();
  RemoteHosts(const RemoteHosts&) = delete;
  RemoteHosts& operator=(const RemoteHosts&) = delete;

  // The hosts, with "online" dropped for any whose master connection has ended.
  Checked<std::vector<RemoteHost>> list();
  // Scans the host key; the host is kept only with a readable key, which waits for trust.
  Checked<AddedHost> add(const HostFields& fields);
  // Pins the pending key when `confirmed` is its fingerprint.
  Checked<void> trust(std::string_view id, std::string_view confirmed);
  Checked<RemoteHost> probe(std::string_view id);
  Checked<void> connect(std::string_view id);
  Checked<void> disconnect(std::string_view id);
  Checked<void> remove(std::string_view id);
  Checked<std::vector<RemoteRepository>> repositories(std::string_view id);
  // The verified host through its master connection, opened when it is not up (a changed host
  // key fails it there, before anything is sent). The groups of runs whose connection dropped
  // are stopped first.
  Checked<RemoteAccess> reach(std::string_view id);
  std::vector<SshConfigHost> import_ssh_config() const;
  // Ends every master connection; the hosts read "offline".
  void disconnect_all();

 private:
  struct Master {
    pid_t pid = -1;
    platform::UniqueFd standard_output;
    platform::UniqueFd standard_error;
  };
  Checked<RemoteHost> verified_host(std::string_view id);
  std::filesystem::path host_folder(std::string_view id) const;
  std::filesystem::path known_hosts_file(std::string_view id) const;
  std::filesystem::path control_socket(std::string_view id) const;
  std::vector<std::string> ssh_arguments(const RemoteHost& host) const;
  // Ends the master of `id` when there is one; the lock is held.
  void end_master(std::string_view id);
  bool master_alive(std::string_view id);

  WorkspaceRepository hosts_;
  const std::filesystem::path data_folder_;
  const RemoteHostSettings settings_;
  std::mutex mutex_;
  // Held while a master connection is being opened, so runs that start together open one.
  std::mutex connecting_;
  std::map<std::string, Master, std::less<>> masters_;
  // The remote home of each host while its master connection is up.
  std::map<std::string, std::string, std::less<>> homes_;
  std::shared_ptr<LostRemoteGroups> lost_groups_ = std::make_shared<LostRemoteGroups>();
};

}  // namespace kestrune::sidecar
