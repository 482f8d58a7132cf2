#include "sidecar/remote/remote_access.h"

#include <algorithm>

#include "sidecar/http/request_body.h"
#include "sidecar/remote/remote_command.h"

namespace kestrune::sidecar {

using namespace std::chrono_literals;

namespace {

// ssh hands the host a command line for its shell in any case, so a shell runs there whatever this
// sends; this one reports the group first, then hands the agent the prompt file on its standard
// input, so the prompt is never on a command line there. The folder, the file and the agent's
// arguments reach it as positional parameters, each quoted, never as text of the script. $0 names
// the run; every process of the run carries its id in KESTRUNE_RUN_ID, so its group can be told
// apart later from a stranger that took the same number.
constexpr std::string_view run_script =
    "printf '%s\\n' \"$$\"; KESTRUNE_RUN_ID=${0#kestrune-run-}; export KESTRUNE_RUN_ID;"
    " cd -- \"$1\" || exit 127; file=$2; shift 2; exec \"$@\" <\"$file\"";

std::string failure_of(const platform::CapturedRun& run) {
  std::string reason = trimmed(run.standard_error);
  if (reason.size() > 500) reason.resize(500);
  if (run.timed_out) return "ssh did not finish in time.";
  if (!reason.empty()) return reason;
  return "ssh exited with status " + std::to_string(run.status.code.value_or(-1)) + ".";
}

// The non-empty pieces of `text` between separators.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  std::vector<std::string_view> found;
  while (!text.empty()) {
    std::size_t end = std::min(text.find(separator), text.size());
    if (end > 0) found.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return found;
}

bool is_number(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void LostRemoteGroups::add(std::string_view host_id, Group group) {
  std::lock_guard lock(mutex_);
  groups_[std::string(host_id)].push_back(std::move(group));
}

std::vector<LostRemoteGroups::Group> LostRemoteGroups::take(std::string_view host_id) {
  std::lock_guard lock(mutex_);
  auto found = groups_.find(host_id);
  if (found == groups_.end()) return {};
  std::vector<Group> groups = std::move(found->second);
  groups_.erase(found);
  return groups;
}

RemoteAccess::RemoteAccess(std::string host_id, std::string label, std::vector<std::string> ssh,
                           std::vector<std::string> adapters, std::string home,
                           std::shared_ptr<LostRemoteGroups> lost)
    : host_id_(std::move(host_id)),
      label_(std::move(label)),
      ssh_(std::move(ssh)),
      adapters_(std::move(adapters)),
      home_(std::move(home)),
      lost_(std::move(lost)) {}

std::vector<std::string> RemoteAccess::command(const std::vector<std::string>& remote_argv) const {
  std::vector<std::string> argv = ssh_;
  argv.push_back(remote_command_line(remote_argv));
  return argv;
}

Result<platform::CapturedRun> RemoteAccess::run(const std::vector<std::string>& remote_argv,
                                                std::chrono::milliseconds timeout) const {
  return platform::run_and_capture(command(remote_argv),
                                   {.timeout = timeout, .output_limit = 64 * 1024 * 1024});
}

Result<void> RemoteAccess::write_file(const std::string& path, std::string_view content) const {
  platform::CaptureOptions options{.timeout = 60s, .output_limit = 64 * 1024};
  options.standard_input = std::string(content);
  // Standard input into a file that only its owner reads takes a redirection, so the host's shell;
  // the path is its argument, never part of the script.
  auto ran = platform::run_and_capture(
      command({"sh", "-c", "umask 077 && mkdir -p -- \"${1%/*}\" && cat > \"$1\"", "sh", path}), options);
  if (!ran) return failure("ssh did not start: " + ran.error());
  if (ran->timed_out || ran->status.code != 0)
    return failure("Cannot write " + path + " on " + label_ + ": " + failure_of(*ran));
  return {};
}

Result<void> RemoteAccess::remove_folder(const std::string& path) const {
  auto ran = run({"rm", "-rf", "--", path}, 60s);
  if (!ran) return failure("ssh did not start: " + ran.error());
  if (ran->timed_out || ran->status.code != 0)
    return failure("Cannot remove " + path + " on " + label_ + ": " + failure_of(*ran));
  return {};
}

GitLauncher RemoteAccess::git() const {
  return [ssh = ssh_](const std::vector<std::string>& git_command) {
    std::vector<std::string> argv = ssh;
    argv.push_back(remote_command_line(git_command));
    return argv;
  };
}

bool RemoteAccess::signal_group(std::string_view process_group, std::string_view signal,
                                std::string_view run_id) const {
  return signal_tree(process_group, signal, run_id, true);
}

bool RemoteAccess::signal_run_group(std::string_view process_group, std::string_view signal,
                                    std::string_view run_id) const {
  return signal_tree(process_group, signal, run_id, false);
}

bool RemoteAccess::signal_tree(std::string_view process_group, std::string_view signal,
                               std::string_view run_id, bool group_is_the_runs) const {
  if (!is_number(process_group)) return true;
  // Only ssh's own 255 (or no answer) means the host was not reached; the programs below end
  // otherwise when a process went away meanwhile, which is no failure.
  auto reached = [](const Result<platform::CapturedRun>& ran) {
    return ran && !ran->timed_out && ran->status.code != 255;
  };
  // Every process carrying the run's id, however it left the group (a session of its own, a
  // double fork): the id is in its environment. One grep reads every environment, since a grep per
  // process takes seconds on a busy host and the stop waits for it.
  auto tagged = run({"find", "/proc", "-mindepth", "2", "-maxdepth", "2", "-name", "environ", "-exec", "grep",
                     "-lszxF", "--", "KESTRUNE_RUN_ID=" + std::string(run_id), "{}", "+"},
                    60s);
  if (!reached(tagged)) return false;
  std::vector<std::string> pids;
  for (std::string_view line : pieces(tagged->standard_output, '\n')) {
    if (!line.starts_with("/proc/") || !line.ends_with("/environ")) continue;
    std::string_view pid = line.substr(6, line.size() - 6 - 8);
    if (is_number(pid)) pids.emplace_back(pid);
  }
  // The group gets the signal too when it is known to be the run's or one of the run's processes
  // is still in it, so a group that took its number since is left alone.
  bool group_is_mine = group_is_the_runs;
  if (!group_is_mine && !pids.empty()) {
    std::vector<std::string> stat_command{"cat", "--"};
    for (const std::string& pid : pids) stat_command.push_back("/proc/" + pid + "/stat");
    auto stats = run(stat_command, 60s);
    if (!reached(stats)) return false;
    for (std::string_view line : pieces(stats->standard_output, '\n')) {
      // After the name in parentheses: state, parent, group.
      std::size_t name_end = line.rfind(") ");
      if (name_end == std::string_view::npos) continue;
      std::vector<std::string_view> fields = pieces(line.substr(name_end + 2), ' ');
      if (fields.size() > 2 && fields[2] == process_group) group_is_mine = true;
    }
  }
  if (group_is_mine) pids.push_back("-" + std::string(process_group));
  if (pids.empty()) return true;
  std::vector<std::string> kill_command{"kill", "-s", std::string(signal), "--"};
  kill_command.insert(kill_command.end(), pids.begin(), pids.end());
  return reached(run(kill_command, 60s));
}

void RemoteAccess::remember_lost_group(std::string process_group, std::string run_id) const {
  if (lost_) lost_->add(host_id_, {std::move(process_group), std::move(run_id)});
}

std::vector<std::string> remote_run_command(const std::string& run_id, const std::string& folder,
                                            const std::string& prompt_file,
                                            const std::vector<std::string>& adapter_argv) {
  std::vector<std::string> argv{
      "setsid", "-w", "sh", "-c", std::string(run_script), "kestrune-run-" + run_id, folder, prompt_file};
  argv.insert(argv.end(), adapter_argv.begin(), adapter_argv.end());
  return argv;
}

}  // namespace kestrune::sidecar
