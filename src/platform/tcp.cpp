#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace kestrune::platform {
namespace {

std::string describe_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Port and address are stored in network byte order, as the socket calls expect; port 0 leaves the
// choice to the kernel.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

std::expected<std::uint16_t, FreePortError> find_free_loopback_port() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid())
    return std::unexpected(FreePortError{FreePortError::Stage::bind, describe_error(errno)});
  const sockaddr_in address = loopback(0);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 1) != 0) {
    return std::unexpected(FreePortError{FreePortError::Stage::bind, describe_error(errno)});
  }
  // After binding to port 0, the chosen number is known only to the kernel, so it is read back
  // from the socket.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return std::unexpected(FreePortError{FreePortError::Stage::local_address, describe_error(errno)});
  }
  return ntohs(bound.sin_port);
}

bool loopback_port_is_free(std::uint16_t port) {
  // Binding to port 0 would succeed on some other free port and say nothing about the one asked
  // for.
  if (port == 0) return false;
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return false;
  // As the sidecar binds: a listener of its own still holds the port, closing connections do not.
  const int reuse = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  const sockaddr_in address = loopback(port);
  return ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
         ::listen(listener.get(), 1) == 0;
}

bool tcp_connect_timeout(std::uint16_t port, std::chrono::milliseconds timeout) {
  // Non-blocking, so connect returns EINPROGRESS instead of waiting for as long as the system
  // likes, and poll can apply the time-out.
  UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_fd.valid()) return false;
  const sockaddr_in address = loopback(port);
  if (::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return true;
  if (errno != EINPROGRESS) return false;

  pollfd waiting{socket_fd.get(), POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  // The socket also becomes ready when the attempt fails, for example when the connection is
  // refused, so SO_ERROR decides: 0 means connected.
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

namespace {

constexpr std::string_view tcp_listen_state = "0A";

struct ListeningSocket {
  std::uint32_t address = 0;  // as the kernel prints it: the network-order bytes read as a number
  unsigned long inode = 0;
};

// "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
std::vector<ListeningSocket> listening_sockets_on(std::uint16_t port) {
  std::vector<ListeningSocket> sockets;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    // The fields are separated by spaces, so those before the inode have to be read to reach it. A
    // row that does not fit this shape is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode)) {
      continue;
    }
    const std::size_t colon = local.find(':');
    if (state != tcp_listen_state || colon == std::string::npos) continue;
    try {
      if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      sockets.push_back({static_cast<std::uint32_t>(std::stoul(local.substr(0, colon), nullptr, 16)), inode});
    } catch (const std::exception&) {
    }
  }
  return sockets;
}

// Gives an empty set when the descriptor folder cannot be opened, as for a process that has ended
// or belongs to another user; process_listens_on then answers false.
std::set<unsigned long> socket_inodes_of(pid_t pid) {
  std::set<unsigned long> inodes;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with("socket:[")) continue;
    // A link reads like "socket:[12345]": the number starts after the 8 characters of the prefix,
    // and strtoul stops at the bracket.
    inodes.insert(std::strtoul(target.c_str() + 8, nullptr, 10));
  }
  return inodes;
}

}  // namespace

bool process_listens_on(pid_t pid, std::uint16_t port) {
  if (pid <= 0) return false;
  const auto sockets = listening_sockets_on(port);
  bool on_loopback = false;
  for (const auto& socket : sockets) on_loopback = on_loopback || socket.address == htonl(INADDR_LOOPBACK);
  if (!on_loopback) return false;
  const auto own = socket_inodes_of(pid);
  for (const auto& socket : sockets) {
    if (!own.contains(socket.inode)) return false;
  }
  return true;
}

}  // namespace kestrune::platform
