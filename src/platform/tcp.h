// Loopback TCP: choosing a free port and connection tries with a time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>

#include "common/result.h"

namespace kestrune::platform {

struct FreePortError {
  enum class Stage { bind, local_address } stage;
  std::string system_error;
};

// Binds 127.0.0.1:0, reads the port the system chose and releases it at once.
std::expected<std::uint16_t, FreePortError> find_free_loopback_port();

// True when 127.0.0.1:port can be bound and listened on now (it is released at once); connections
// of an earlier listener that are still closing do not hold it.
bool loopback_port_is_free(std::uint16_t port);

// True when a connection to 127.0.0.1:port opens within the time-out; the connection is closed at once.
bool tcp_connect_timeout(std::uint16_t port, std::chrono::milliseconds timeout);

// True when a TCP socket listens on 127.0.0.1:port, and every socket that listens on the port is one
// of the process's own descriptors (Linux: the sockets' inodes in /proc/net/tcp among
// /proc/<pid>/fd). Nothing is sent to the port to find out.
bool process_listens_on(pid_t pid, std::uint16_t port);

}  // namespace kestrune::platform
