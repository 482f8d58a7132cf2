// The hosts of an OpenSSH client configuration that can fill the add-host form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

struct SshConfigHost {
  std::string alias;
  std::string host_name;  // HostName, else the alias itself
  std::int64_t port = 22;
  std::optional<std::string> user;
  std::optional<std::string> identity_file;
};

// One entry per `Host` name without wildcards or negation, in the file's order, with the
// HostName, Port, User and IdentityFile given under it (the first value of each counts, as ssh
// reads them). Include and Match are not followed: a Match block's settings are skipped.
std::vector<SshConfigHost> ssh_config_hosts(std::string_view config_text);

}  // namespace kestrune::sidecar
