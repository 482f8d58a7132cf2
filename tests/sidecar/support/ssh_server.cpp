/*
 * Runs a real sshd on a loopback port, with its keys, configuration and log in one folder.
 * Starting creates fresh keys, writes the configuration and then forks the daemon, polling its
 * port until it accepts a connection. Stopping ends and reaps the process, and a restart with a
 * new host key reuses the port and configuration. When starting fails, the reason is kept for the
 * caller.
 */
#include "tests/sidecar/support/ssh_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace kestrune::sidecar::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* sshd_program = "/usr/sbin/sshd";

// Binding to port 0 lets the system choose a port, which getsockname then reports. The socket is
// closed again so that sshd can bind to it.
std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A completed connect is the sign that sshd is listening; nothing is sent over it.
bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string output_of(const std::string& command) {
  // The deleter calls pclose on every way out, which also reaps the shell.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string text;
  if (!pipe) return text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) text += buffer;
  return text;
}

std::string ssh_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

SshServer::SshServer(fs::path folder) : folder_(std::move(folder)) {
  if (passwd* entry = ::getpwuid(::getuid())) user_ = entry->pw_name;
}

SshServer::~SshServer() { stop(); }

// ssh-keygen asks before it overwrites a key, so both old files are removed first. A missing file
// is no error.
bool SshServer::make_host_key() {
  fs::path key = folder_ / "host_key";
  std::error_code ignored;
  fs::remove(key, ignored);
  fs::remove(folder_ / "host_key.pub", ignored);
  return std::system(("ssh-keygen -q -t ed25519 -N '' -f " + ssh_quoted(key)).c_str()) == 0;
}

std::string SshServer::host_key_fingerprint() const {
  // "256 SHA256:... comment (ED25519)"
  std::string line = output_of("ssh-keygen -l -f " + ssh_quoted(folder_ / "host_key.pub"));
  // In "256 SHA256:abc comment" the spaces are at 3 and 14, so the 10 characters from 4 are taken:
  // "SHA256:abc". Empty output has no space and gives an empty string.
  std::size_t start = line.find(' ');
  std::size_t end = line.find(' ', start + 1);
  return start == std::string::npos ? "" : line.substr(start + 1, end - start - 1);
}

bool SshServer::start() {
  if (!fs::exists(sshd_program)) {
    failure_ = std::string(sshd_program) + " is not installed";
    return false;
  }
  fs::create_directories(home());
  // Run as root, sshd needs its privilege separation folder to exist.
  if (::geteuid() == 0 && !fs::exists("/run/sshd")) ::mkdir("/run/sshd", 0755);
  std::error_code ignored;
  fs::remove(client_key(), ignored);
  fs::remove(folder_ / "client_key.pub", ignored);
  if (std::system(("ssh-keygen -q -t ed25519 -N '' -f " + ssh_quoted(client_key())).c_str()) != 0 ||
      !make_host_key()) {
    failure_ = "ssh-keygen failed";
    return false;
  }
  fs::copy_file(folder_ / "client_key.pub", folder_ / "authorized_keys",
                fs::copy_options::overwrite_existing);
  port_ = free_loopback_port();
  std::ofstream config(folder_ / "sshd_config");
  // StrictModes is off because sshd would otherwise check the ownership and modes of the key file
  // and its folders. SetEnv points sessions at the test's own home, and replaces PATH only if one
  // was set.
  config << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << (folder_ / "host_key").string()
         << "\nPidFile " << (folder_ / "sshd.pid").string() << "\nAuthorizedKeysFile "
         << (folder_ / "authorized_keys").string()
         << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
            "PermitRootLogin prohibit-password\nSetEnv HOME="
         << home().string() << (path_.empty() ? "" : " PATH=" + path_) << "\n";
  // Closing flushes the text, which must be on file before sshd reads it.
  config.close();
  return launch();
}

// With -D sshd stays in the foreground, so pid_ is the daemon itself and can be signalled and
// waited for. With -e it logs to standard error, which goes to sshd.log. If exec fails, _exit ends
// the child without running the parent's exit handlers.
bool SshServer::launch() {
  pid_ = ::fork();
  if (pid_ == 0) {
    std::string config = (folder_ / "sshd_config").string();
    std::string log = (folder_ / "sshd.log").string();
    std::freopen(log.c_str(), "a", stderr);
    ::execl(sshd_program, sshd_program, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Each round first looks for an early exit, for example over a rejected configuration, and then
  // takes the log as the reason. Clearing pid_ keeps stop() from signalling a process that is
  // already reaped.
  for (auto waited = 0ms; waited < 10s; waited += 20ms) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream log(folder_ / "sshd.log");
      failure_.assign(std::istreambuf_iterator<char>(log), {});
      return false;
    }
    if (accepts(port_)) return true;
    std::this_thread::sleep_for(20ms);
  }
  failure_ = "sshd did not listen in time";
  stop();
  return false;
}

void SshServer::stop() {
  // Also guards the kill: a pid of -1 would address every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// Port, client key and configuration stay the same, so a client meets a different host key at an
// address it already knows.
bool SshServer::restart_with_new_host_key() {
  stop();
  return make_host_key() && launch();
}

}  // namespace kestrune::sidecar::testing
