// One verified host, reached through its master connection: what a run needs to work there.
// Every command it sends is an argument vector made into one line by remote_command_line.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/subprocess.h"
#include "sidecar/git/git_folder.h"

namespace kestrune::sidecar {

// Process groups of runs whose connection dropped, stopped once their host is reached again.
class LostRemoteGroups {
 public:
  struct Group {
    std::string process_group;
    std::string run_id;
  };
  void add(std::string_view host_id, Group group);
  std::vector<Group> take(std::string_view host_id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Group>, std::less<>> groups_;
};

class RemoteAccess {
 public:
  // `ssh` is the ssh argument vector up to and with the host, after "--".
  RemoteAccess(std::string host_id, std::string label, std::vector<std::string> ssh,
               std::vector<std::string> adapters, std::string home, std::shared_ptr<LostRemoteGroups> lost);

  const std::string& host_id() const { return host_id_; }
  const std::string& label() const { return label_; }
  // The agent adapters the host's last probe found ("demo" for the demo agent).
  const std::vector<std::string>& adapters() const { return adapters_; }
  // The remote user's home folder, where the runs' folders are.
  const std::string& home() const { return home_; }

  // The local argument vector that runs `remote_argv` on the host.
  std::vector<std::string> command(const std::vector<std::string>& remote_argv) const;
  Result<platform::CapturedRun> run(const std::vector<std::string>& remote_argv,
                                    std::chrono::milliseconds timeout) const;
  // Writes `content` to `path` on the host, readable by its user alone, through standard input.
  Result<void> write_file(const std::string& path, std::string_view content) const;
  Result<void> remove_folder(const std::string& path) const;
  // git on the host.
  GitLauncher git() const;

  // Sends `signal` ("TERM" or "KILL") to every process of a run on the host: its process group,
  // one whose run is under way (its channel still open), and every process that carries the run's
  // id, wherever it went. False when the host could not be reached.
  bool signal_group(std::string_view process_group, std::string_view signal, std::string_view run_id) const;
  // The same for a run that may have ended long ago: its group only while one of its processes is
  // still in it, so a group that took its number since is left alone.
  bool signal_run_group(std::string_view process_group, std::string_view signal,
                        std::string_view run_id) const;
  // Keeps the group of a run whose connection dropped, for the next time the host is reached.
  void remember_lost_group(std::string process_group, std::string run_id) const;

 private:
  bool signal_tree(std::string_view process_group, std::string_view signal, std::string_view run_id,
                   bool group_is_the_runs) const;

  std::string host_id_;
  std::string label_;
  std::vector<std::string> ssh_;
  std::vector<std::string> adapters_;
  std::string home_;
  std::shared_ptr<LostRemoteGroups> lost_;
};

// The command that starts a run's adapter on the host: in a session of its own, whose process
// group it prints as its first line, inside `folder`, with the prompt read from `prompt_file`
// on its standard input.
std::vector<std::string> remote_run_command(const std::string& run_id, const std::string& folder,
                                            const std::string& prompt_file,
                                            const std::vector<std::string>& adapter_argv);

}  // namespace kestrune::sidecar
