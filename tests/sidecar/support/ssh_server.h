// A real sshd for a test: started as the current user on a free loopback port, with a
// throw-away host key, one authorised throw-away client key and its configuration in a
// temporary folder. Nothing outside that folder is changed, except that an sshd started by root
// needs its privilege-separation folder, which is made when it is missing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrune::sidecar::testing {

class SshServer {
 public:
  // Keys and configuration under `folder`; the remote home is `folder`/home.
  explicit SshServer(std::filesystem::path folder);
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  // The PATH of the sessions of the next start(), so programs of the test are found there.
  void use_path(std::string path) { path_ = std::move(path); }
  // False, with the reason in `failure()`, when sshd cannot run here.
  bool start();
  void stop();
  // A new host key on the same port, as after a reinstalled server.
  bool restart_with_new_host_key();

  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  std::filesystem::path client_key() const { return folder_ / "client_key"; }
  std::filesystem::path home() const { return folder_ / "home"; }
  // "SHA256:..." of the current host key, as ssh-keygen prints it.
  std::string host_key_fingerprint() const;
  const std::string& failure() const { return failure_; }

 private:
  bool make_host_key();
  bool launch();

  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  std::string user_;
  std::string path_;
  pid_t pid_ = -1;
  std::string failure_;
};

}  // namespace kestrune::sidecar::testing
