// Static file servers on loopback, one per goal, that show a finished goal's project folder in a
// browser window. They answer GET and HEAD only (a byte range where one is asked for, as media
// players do), stream each file from disk so that its size costs no memory, serve nothing outside
// the folder (the project path rule) and no dot-file or dot-folder, and only to whoever holds the
// preview's key: other accounts of the machine reach loopback too. Each stops with its goal, after
// an idle time, and with the stand-in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"

namespace kestrune::sidecar {

class PreviewSite;

class PreviewServers {
 public:
  PreviewServers();
  ~PreviewServers();
  PreviewServers(const PreviewServers&) = delete;
  PreviewServers& operator=(const PreviewServers&) = delete;

  struct Address {
    std::uint16_t port = 0;
    // Opens the preview once as the query value `key`; the answer keeps it in a cookie.
    std::string key;
  };
  // The server of `folder` for the goal: the goal's running server when it has one, else a new
  // one on a free port of 127.0.0.1.
  Result<Address> start(const std::string& goal_id, const std::filesystem::path& folder);
  // Stops the goal's server, if it has one, and drops its connections.
  void stop(const std::string& goal_id);
  // Stops every server and drops their connections; later starts open new ones.
  void stop_all();

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<PreviewSite>> sites_;
};

}  // namespace kestrune::sidecar
