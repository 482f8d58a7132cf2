// Static file servers on loopback, one per goal, that show a finished goal's project folder in a
// browser window. They answer GET and HEAD only, serve nothing outside the folder (the project
// path rule), and all stop with the stand-in.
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

  // The port that serves `folder` for the goal: the goal's running server when it has one,
  // else a new one on a free port of 127.0.0.1.
  Result<std::uint16_t> start(const std::string& goal_id, const std::filesystem::path& folder);
  // Stops every server and drops their connections; later starts open new ones.
  void stop_all();

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<PreviewSite>> sites_;
};

}  // namespace kestrune::sidecar
