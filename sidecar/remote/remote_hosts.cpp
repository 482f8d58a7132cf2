/*
 * Takes a host from its first key scan to a working ssh connection. add stores the scanned key,
 * trust pins it once its fingerprint is confirmed, and verified_host holds back probe, connect,
 * repositories and reach until then. connect keeps one ssh master per host in masters_; other
 * commands name the same control socket and so share that connection while it is up. mutex_ guards
 * masters_ and homes_, while connecting_ lets one connect run at a time and is taken before
 * mutex_.
 */
#include "sidecar/remote/remote_hosts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/subprocess.h"
#include "sidecar/agents/agent_registry.h"
#include "sidecar/remote/host_key.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Printed by the probe: the system's name, then "adapter:<id>" for each built-in agent whose
// program is on the host's PATH (the CLIs and our demo agent). The names are the registry's own
// constants, quoted all the same.
std::string probe_command() {
  // uname goes first because probe reads the first output line as the system's name.
  std::string command = "uname -srm;";
  for (const AgentAdapter* agent : built_in_agents())
    command +=
        " command -v '" + agent->program_name() + "' >/dev/null 2>&1 && echo 'adapter:" + agent->id() + "';";
  // Without this, a last agent that isn't installed would end the line with a failure status,
  // which probe takes for a failed connection.
  return command + " exit 0";
}

// Git repositories under the remote home, at most three folders deep; find hands the paths to
// the inner shell as arguments, so no path is ever parsed as shell text.
constexpr std::string_view repository_listing_command =
    "find \"$HOME\" -mindepth 1 -maxdepth 4 -name .git -prune -exec sh -c '"
    "for g do d=${g%/.git}; u=$(git -C \"$d\" config --get remote.origin.url 2>/dev/null);"
    " b=$(git -C \"$d\" symbolic-ref --short -q HEAD 2>/dev/null);"
    " printf \"%s\\0%s\\0%s\\0\" \"$d\" \"$u\" \"$b\"; done' sh {} + 2>/dev/null; exit 0";

// Bounds the list parse_remote_repositories returns, not the search on the host.
constexpr std::size_t most_repositories = 200;

// How long a connection's ssh has to end on SIGTERM before it is killed.
constexpr auto master_stop_grace = 2s;

ApiResponse conflict(std::string_view code, std::string_view message) {
  return ApiResponse::error(409, code, message);
}

ApiResponse remote_store_failure(const std::string& message) {
  return ApiResponse::error(500, "STORE_FAILED", message);
}

// ':' admits IPv6 addresses and '%' their zone, as in "fe80::1%eth0". The name also becomes a
// known-hosts pattern, where a blank, ',', '*', '?' or '!' would have a meaning of its own; none
// of these pass.
bool is_host_name_character(unsigned char c) {
  return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_' || c == ':' || c == '%';
}

bool is_user_name_character(unsigned char c) {
  return std::isalnum(c) != 0 || c == '.' || c == '_' || c == '-';
}

// "~/..." as ssh reads it: under the home of the server's user.
fs::path expanded_home_path(std::string_view path) {
  if (path == "~" || path.starts_with("~/")) {
    // "~" alone is shorter than 2, and substr beyond the end would throw, so the start is capped
    // at the size and the rest is empty. With HOME unset or empty the path stays as written.
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
      return fs::path(home) / std::string(path.substr(std::min<std::size_t>(2, path.size())));
  }
  return fs::path(std::string(path));
}

std::string trimmed_output(std::string_view text) {
  std::string result = trimmed(text);
  return result.size() > 500 ? result.substr(0, 500) : result;
}

// Why an ssh run failed, in words the row can show.
std::string ssh_failure(const platform::CapturedRun& run) {
  // The timeout comes first, since whatever ssh printed before it doesn't explain the failure. The
  // status is the last resort, with -1 when it holds no code.
  if (run.timed_out) return "ssh did not finish in time.";
  std::string reason = trimmed_output(run.standard_error);
  if (!reason.empty()) return reason;
  return "ssh exited with status " + std::to_string(run.status.code.value_or(-1)) + ".";
}

// Takes what is in the pipe now. Non-blocking, because a process that inherited the write end
// could keep it open after ssh ended, and a plain read would then wait for it.
std::string read_available(int fd) {
  std::string text;
  if (fd < 0) return text;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

}  // namespace

// Each text_field result has two layers: an error for a bad value, and inside it an optional that
// is empty when the field is absent.
Checked<HostFields> checked_host_fields(const nlohmann::json& body) {
  auto label = text_field(body, {"label"}, 1000);
  if (!label) return std::unexpected(label.error());
  auto host = text_field(body, {"host"}, 1000);
  if (!host) return std::unexpected(host.error());
  auto user = text_field(body, {"user"}, 1000);
  if (!user) return std::unexpected(user.error());
  auto port = integer_field(body, {"port"}, 1, 65535);
  if (!port) return std::unexpected(bad_request("port must be a whole number from 1 to 65535."));
  auto identity_file = text_field(body, {"identityFile", "identity_file"}, 4096);
  if (!identity_file) return std::unexpected(identity_file.error());

  // An absent label, host or user becomes "" and fails its check below, so all three are required;
  // an absent port means 22.
  HostFields fields{trimmed(label->value_or("")), trimmed(host->value_or("")), port->value_or(22),
                    trimmed(user->value_or("")), std::nullopt};
  std::size_t label_length = character_count(fields.label);
  if (label_length < 1 || label_length > 100)
    return std::unexpected(bad_request("label must have 1 to 100 characters."));
  // The empty test must come before front(), which is undefined on an empty string. A leading '-'
  // could be read as an option by the programs that get this value.
  if (fields.host.empty() || fields.host.size() > 253 || fields.host.front() == '-' ||
      !std::ranges::all_of(fields.host, is_host_name_character))
    return std::unexpected(
        bad_request("host must be a host name or IP address: letters, digits, \".\", \"-\", \"_\" or \":\", "
                    "not starting with "
                    "\"-\"."));
  if (fields.user.empty() || fields.user.size() > 100 || fields.user.front() == '-' ||
      !std::ranges::all_of(fields.user, is_user_name_character))
    return std::unexpected(
        bad_request("user must be letters, digits, \".\", \"_\" or \"-\", not starting with \"-\"."));
  // A blank identity file counts as none, so ssh uses its own choice of keys.
  if (*identity_file && !trimmed(**identity_file).empty()) {
    std::string path = trimmed(**identity_file);
    // With an error code, a path that can't be examined counts as no file instead of throwing.
    std::error_code error;
    bool control = std::ranges::any_of(path, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (path.front() == '-' || control || !fs::is_regular_file(expanded_home_path(path), error))
      return std::unexpected(
          bad_request("identityFile must name an existing key file, not starting with \"-\"."));
    // Kept as typed, tilde included; ssh_arguments expands it at each use.
    fields.identity_file = path;
  }
  return fields;
}

// Reads zero-terminated fields in threes: folder, origin address, branch. Zero bytes separate them
// because a folder name may hold a line break.
std::vector<RemoteRepository> parse_remote_repositories(std::string_view output) {
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\0', start);
    if (end == std::string_view::npos) break;  // a cut-off last field is dropped
    fields.emplace_back(output.substr(start, end - start));
    start = end + 1;
  }
  std::vector<RemoteRepository> repositories;
  // An incomplete last group is dropped: with 7 fields, the groups at 0 and 3 are used, while the
  // one at 6 would need field 8.
  for (std::size_t index = 0; index + 2 < fields.size() && repositories.size() < most_repositories;
       index += 3) {
    // Only the folder must be present; the address is empty without an origin, and the branch is
    // empty when HEAD is detached.
    if (fields[index].empty()) continue;
    repositories.push_back({fields[index], fields[index + 1], fields[index + 2]});
  }
  return repositories;
}

RemoteHosts::RemoteHosts(Database& database, fs::path data_folder, RemoteHostSettings settings)
    : hosts_(database), data_folder_(std::move(data_folder)), settings_(std::move(settings)) {
  // No connection outlives the process that made it.
  (void)hosts_.mark_online_hosts_offline();
}

// The masters run in process groups of their own, so they are ended here rather than left to run
// on.
RemoteHosts::~RemoteHosts() { disconnect_all(); }

// remove deletes this whole folder, so the id must be one plain path component. trust and remove
// look the id up in the store before they touch it.
fs::path RemoteHosts::host_folder(std::string_view id) const {
  return data_folder_ / "remote-hosts" / std::string(id);
}

fs::path RemoteHosts::known_hosts_file(std::string_view id) const { return host_folder(id) / "known_hosts"; }

// Socket paths are short (about 100 bytes, and ssh adds a suffix while it binds), so the socket
// sits in a folder of its own near the data folder's top under the id's random part.
fs::path RemoteHosts::control_socket(std::string_view id) const {
  // "host-1a2b" gives "1a2b", and an id without '-' is used whole. The part after the first '-'
  // must differ between hosts, or they would share a socket.
  std::string_view name = id.substr(id.find('-') == std::string_view::npos ? 0 : id.find('-') + 1);
  return data_folder_ / "ssh" / std::string(name);
}

// Ends before "--" and the host, so that a caller can add more options first, as connect does.
std::vector<std::string> RemoteHosts::ssh_arguments(const RemoteHost& host) const {
  // BatchMode makes ssh fail instead of asking for a password nobody could type. Strict checking
  // against the host's own file, with the global one emptied, accepts only the key trust pinned.
  // ConnectTimeout is read in seconds, so the setting must count seconds.
  std::vector<std::string> argv{settings_.ssh_program,
                                "-o",
                                "BatchMode=yes",
                                "-o",
                                "StrictHostKeyChecking=yes",
                                "-o",
                                "UserKnownHostsFile=" + known_hosts_file(host.id).string(),
                                "-o",
                                "GlobalKnownHostsFile=/dev/null",
                                "-o",
                                "ConnectTimeout=" + std::to_string(settings_.connect_timeout.count()),
                                "-o",
                                "ControlPath=" + control_socket(host.id).string(),
                                "-p",
                                std::to_string(host.port),
                                "-l",
                                host.user};
  // Expanded the same way as in checked_host_fields, so ssh opens the file that was checked.
  if (host.identity_file) {
    argv.emplace_back("-i");
    argv.push_back(expanded_home_path(*host.identity_file).string());
  }
  return argv;
}

// The stored status can lag behind a master that ended by itself, so each host marked online is
// checked against its process. The row returned is corrected even if storing the change fails.
Checked<std::vector<RemoteHost>> RemoteHosts::list() {
  auto hosts = hosts_.remote_hosts();
  if (!hosts) return std::unexpected(remote_store_failure(hosts.error()));
  for (RemoteHost& host : *hosts) {
    if (host.status != "online" || master_alive(host.id)) continue;
    host.status = "offline";
    (void)hosts_.set_host_status(host.id, "offline", host.last_error);
  }
  return std::move(*hosts);
}

// Stores the host with a key that isn't trusted yet and returns the fingerprint for confirmation.
// The scan comes first, so a host whose key can't be read leaves no row.
Checked<AddedHost> RemoteHosts::add(const HostFields& fields) {
  auto scan = platform::run_and_capture(
      {settings_.keyscan_program, "-T", "5", "-p", std::to_string(fields.port), "--", fields.host},
      {.timeout = 15s, .output_limit = 256 * 1024});
  if (!scan)
    return std::unexpected(
        ApiResponse::error(502, "HOST_KEY_UNREADABLE", "ssh-keyscan did not start: " + scan.error()));
  // The scan's exit status isn't consulted: a readable key is enough, and only the lack of one is
  // a failure.
  std::optional<HostKey> key = preferred_host_key(scan->standard_output);
  std::optional<std::string> fingerprint = key ? sha256_fingerprint(*key) : std::nullopt;
  if (!fingerprint) {
    std::string reason = scan->timed_out ? "the scan timed out" : trimmed_output(scan->standard_error);
    if (reason.empty()) reason = "the host answered with no key";
    return std::unexpected(ApiResponse::error(
        502, "HOST_KEY_UNREADABLE", "The host key of " + fields.host + " could not be read: " + reason));
  }
  auto stored = hosts_.add_remote_host(
      {fields.label, fields.host, fields.port, fields.user, fields.identity_file, key->type, key->base64});
  if (!stored) return std::unexpected(remote_store_failure(stored.error()));
  return AddedHost{stored->id, *fingerprint, key->type};
}

// Checks the confirmed text against the stored key, not a new scan, so the key that gets pinned is
// the very one whose fingerprint was shown.
Checked<void> RemoteHosts::trust(std::string_view id, std::string_view confirmed) {
  auto host = hosts_.find_remote_host(id);
  if (!host) return std::unexpected(remote_store_failure(host.error()));
  if (!*host) return std::unexpected(not_found("Remote host"));
  auto pending = hosts_.pending_host_key(id);
  if (!pending) return std::unexpected(remote_store_failure(pending.error()));
  if (!*pending)
    return std::unexpected(conflict("NO_PENDING_KEY", "This host has no host key waiting for trust."));
  HostKey key{(*pending)->type, (*pending)->base64};
  // A stored key that can't be decoded has no fingerprint; an empty optional equals no string, so
  // this ends as a mismatch too.
  if (sha256_fingerprint(key) != std::string(confirmed))
    return std::unexpected(
        conflict("FINGERPRINT_MISMATCH", "The confirmed fingerprint is not the one the host presented."));

  // The pin is written before the host is marked verified, so a failed write leaves the host
  // unverified.
  std::error_code error;
  fs::create_directories(host_folder(id), error);
  fs::path pin = known_hosts_file(id);
  {
    // Truncating leaves one line in the file, so an earlier pin no longer counts. If the folder
    // couldn't be made, opening fails and is reported below.
    std::ofstream out(pin, std::ios::trunc);
    out << known_hosts_line((*host)->host, (*host)->port, key);
    if (!out)
      return std::unexpected(
          ApiResponse::error(500, "PIN_NOT_WRITTEN", "Cannot write " + pin.string() + "."));
  }
  fs::permissions(pin, fs::perms::owner_read | fs::perms::owner_write, error);
  if (auto marked = hosts_.mark_host_key_verified(id); !marked)
    return std::unexpected(remote_store_failure(marked.error()));
  return {};
}

// The gate before ssh is started for a host. disconnect and remove don't use it, so they also work
// on a host that was never trusted.
Checked<RemoteHost> RemoteHosts::verified_host(std::string_view id) {
  auto host = hosts_.find_remote_host(id);
  if (!host) return std::unexpected(remote_store_failure(host.error()));
  if (!*host) return std::unexpected(not_found("Remote host"));
  if (!(*host)->host_key_verified)
    return std::unexpected(conflict(
        "HOST_KEY_UNVERIFIED", "The host key of this host has not been trusted yet; no connection is made."));
  return std::move(**host);
}

// Needs no master: ssh makes a connection of its own when the control socket isn't there. A failed
// ssh run is stored and returned as a host with status "error", not as an error of this call.
Checked<RemoteHost> RemoteHosts::probe(std::string_view id) {
  auto host = verified_host(id);
  if (!host) return std::unexpected(host.error());
  std::vector<std::string> argv = ssh_arguments(*host);
  argv.insert(argv.end(), {"--", host->host, probe_command()});
  auto run = platform::run_and_capture(
      argv, {.timeout = settings_.connect_timeout + 20s, .output_limit = 64 * 1024});

  HostProbe probe;
  if (!run || run->status.code != 0) {
    probe.status = "error";
    probe.last_error = run ? ssh_failure(*run) : "ssh did not start: " + run.error();
  } else {
    std::istringstream lines(run->standard_output);
    std::string line;
    std::getline(lines, line);
    probe.os_info = trimmed_output(line);
    // Stays an empty array when no agent is found, so "[]" is stored rather than nothing.
    nlohmann::json adapters = nlohmann::json::array();
    while (std::getline(lines, line)) {
      if (line.starts_with("adapter:")) adapters.push_back(trimmed(line.substr(8)));
    }
    probe.available_adapters_json = adapters.dump();
    // The status speaks of the master connection: a host that answered the probe is still
    // "offline" without one.
    probe.status = master_alive(id) ? "online" : "offline";
  }
  if (auto stored = hosts_.store_host_probe(id, probe); !stored)
    return std::unexpected(remote_store_failure(stored.error()));
  // Read again to return the row as stored; it may have been removed while the probe ran.
  auto updated = hosts_.find_remote_host(id);
  if (!updated || !*updated) return std::unexpected(remote_store_failure("The probed host is gone."));
  return std::move(**updated);
}

// Takes mutex_ itself, so it must not be called with that lock held.
bool RemoteHosts::master_alive(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto found = masters_.find(id);
  if (found == masters_.end()) return false;
  int status = 0;
  // 0 means the child still runs. Its own pid means it has ended and is now reaped, and -1 means
  // there is no such child. In both cases the entry must go, since the system may give the number
  // to another process.
  if (::waitpid(found->second.pid, &status, WNOHANG) == 0) return true;
  masters_.erase(found);
  // The home folder is remembered only as long as its master; reach asks again after a new
  // connection.
  homes_.erase(std::string(id));
  return false;
}

Checked<void> RemoteHosts::connect(std::string_view id) {
  auto host = verified_host(id);
  if (!host) return std::unexpected(host.error());
  // Held through the whole wait, so a second caller doesn't start another master but finds the
  // first one alive. mutex_ stays free meanwhile, and calls for other hosts' state go on.
  std::lock_guard connecting(connecting_);
  if (master_alive(id)) return {};

  fs::path socket = control_socket(id);
  std::error_code error;
  fs::create_directories(socket.parent_path(), error);
  // Whoever can open the socket can use the connection, so only the server's user may enter the
  // folder.
  fs::permissions(socket.parent_path(), fs::perms::owner_all, error);
  // The loop below takes the socket's existence as success, so one left from an earlier master
  // would make a connection look up at once.
  fs::remove(socket, error);
  std::vector<std::string> argv = ssh_arguments(*host);
  // -M makes this ssh the master and -N runs no command. ControlPersist=no keeps it from moving to
  // the background, so the pid spawned here remains the master's.
  argv.insert(argv.end(), {"-M", "-N", "-o", "ControlPersist=no", "--", host->host});
  auto spawned =
      platform::spawn_with_pipes({.argv = argv, .null_standard_input = true, .own_process_group = true});
  if (!spawned)
    return std::unexpected(
        ApiResponse::error(502, "SSH_NOT_STARTED", "ssh did not start: " + spawned.error()));

  // The master is up once its control socket exists; an ssh that ends first has failed.
  const auto deadline = std::chrono::steady_clock::now() + settings_.connect_timeout + 5s;
  // The deadline is 5 s past ssh's own connect timeout, so ssh normally gives up first and its
  // message becomes the reason.
  std::optional<std::string> failed;
  for (;;) {
    int status = 0;
    // Asked before looking for the socket, so an ssh that has ended counts as failed even if its
    // socket is there. This call also reaps it.
    if (::waitpid(spawned->pid, &status, WNOHANG) == spawned->pid) {
      std::string reason = trimmed_output(read_available(spawned->standard_error.get()));
      failed = reason.empty() ? "ssh ended before the connection was up." : reason;
      break;
    }
    if (fs::exists(socket, error)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-spawned->pid, SIGKILL);
      // Reaps the killed ssh so that no zombie stays; a wait interrupted by a signal is repeated.
      while (::waitpid(spawned->pid, &status, 0) < 0 && errno == EINTR) {
      }
      failed = "The connection was not up in time.";
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // The reason is stored as well as returned, because reach reads it back from the host's row.
  if (failed) {
    (void)hosts_.set_host_status(id, "error", failed);
    return std::unexpected(ApiResponse::error(502, "CONNECT_FAILED", *failed));
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded only once the socket exists, so masters_ holds no half-made connection. The pipes
    // are kept with it: ssh writing to a pipe without a reader would get SIGPIPE.
    masters_[std::string(id)] =
        Master{spawned->pid, std::move(spawned->standard_output), std::move(spawned->standard_error)};
  }
  if (auto stored = hosts_.set_host_status(id, "online", std::nullopt); !stored)
    return std::unexpected(remote_store_failure(stored.error()));
  return {};
}

// The caller must hold mutex_, which stays held until the process is gone, so other users of
// masters_ may wait for the grace. Does nothing for a host without a master.
void RemoteHosts::end_master(std::string_view id) {
  auto found = masters_.find(id);
  if (found == masters_.end()) return;
  pid_t pid = found->second.pid;
  masters_.erase(found);
  homes_.erase(std::string(id));
  // ssh can miss a SIGTERM: a master still there after the grace is killed, so a disconnect or
  // the server's stop never waits on it for good.
  platform::stop_process_group(pid, master_stop_grace);
  int status = 0;
  // Any result but an interruption ends the loop, including -1 when the child was already reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::error_code error;
  // A killed ssh can't remove its own socket.
  fs::remove(control_socket(id), error);
}

// Works without a running master too; the stored status still becomes "offline".
Checked<void> RemoteHosts::disconnect(std::string_view id) {
  auto host = hosts_.find_remote_host(id);
  if (!host) return std::unexpected(remote_store_failure(host.error()));
  if (!*host) return std::unexpected(not_found("Remote host"));
  {
    std::lock_guard lock(mutex_);
    end_master(id);
  }
  if (auto stored = hosts_.set_host_status(id, "offline", std::nullopt); !stored)
    return std::unexpected(remote_store_failure(stored.error()));
  return {};
}

void RemoteHosts::disconnect_all() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    // The ids are gathered first because end_master erases from masters_, which would break a loop
    // running over it. The masters end one after another, so three that ignore SIGTERM take about
    // 6 seconds.
    for (const auto& [id, master] : masters_) ids.push_back(id);
    for (const std::string& id : ids) end_master(id);
  }
  for (const std::string& id : ids) (void)hosts_.set_host_status(id, "offline", std::nullopt);
}

// The check for projects comes before anything is undone, so a refused removal leaves connection,
// pin and row as they were.
Checked<void> RemoteHosts::remove(std::string_view id) {
  auto host = hosts_.find_remote_host(id);
  if (!host) return std::unexpected(remote_store_failure(host.error()));
  if (!*host) return std::unexpected(not_found("Remote host"));
  auto used = hosts_.remote_host_has_projects(id);
  if (!used) return std::unexpected(remote_store_failure(used.error()));
  if (*used) return std::unexpected(conflict("HOST_IN_USE", "Projects use this host; remove them first."));
  {
    std::lock_guard lock(mutex_);
    // The master goes first, while the host is still known by its row, so no connection is left
    // without a host.
    end_master(id);
  }
  std::error_code error;
  fs::remove_all(host_folder(id), error);
  if (auto removed = hosts_.remove_remote_host(id); !removed)
    return std::unexpected(remote_store_failure(removed.error()));
  return {};
}

// Like probe, this works without a master, and it changes no status.
Checked<std::vector<RemoteRepository>> RemoteHosts::repositories(std::string_view id) {
  auto host = verified_host(id);
  if (!host) return std::unexpected(host.error());
  std::vector<std::string> argv = ssh_arguments(*host);
  // Sent as plain text instead of quoted arguments, because the host's shell must expand $HOME and
  // parse the script. The text is constant, so no outside value enters it.
  argv.insert(argv.end(), {"--", host->host, std::string(repository_listing_command)});
  auto run = platform::run_and_capture(
      argv, {.timeout = settings_.connect_timeout + 60s, .output_limit = 4 * 1024 * 1024});
  if (!run)
    return std::unexpected(ApiResponse::error(502, "SSH_NOT_STARTED", "ssh did not start: " + run.error()));
  // The script ends with "exit 0", so folders find can't read don't fail the listing.
  if (run->timed_out || run->status.code != 0)
    return std::unexpected(ApiResponse::error(502, "REMOTE_LISTING_FAILED",
                                              "The repositories could not be listed: " + ssh_failure(*run)));
  return parse_remote_repositories(run->standard_output);
}

// Makes a host ready for a run: it connects if needed, learns the home folder and stops groups
// left from dropped connections before it hands out the access.
Checked<RemoteAccess> RemoteHosts::reach(std::string_view id) {
  auto host = verified_host(id);
  if (!host) return std::unexpected(host.error());
  if (auto connected = connect(id); !connected) {
    // The row is read again because the copy from verified_host predates the error connect has
    // just stored.
    auto failed = hosts_.find_remote_host(id);
    std::string reason = failed && *failed && (*failed)->last_error ? *(*failed)->last_error
                                                                    : "the connection could not be made.";
    return std::unexpected(
        ApiResponse::error(502, "HOST_UNREACHABLE", "Cannot reach " + host->label + ": " + reason));
  }
  std::vector<std::string> ssh = ssh_arguments(*host);
  ssh.insert(ssh.end(), {"--", host->host});

  std::vector<std::string> adapters;
  if (host->available_adapters_json) {
    // Parsing without exceptions gives a discarded value for bad text, which is no array, so the
    // adapter list stays empty.
    nlohmann::json listed = nlohmann::json::parse(*host->available_adapters_json, nullptr, false);
    if (listed.is_array()) {
      for (const nlohmann::json& name : listed)
        if (name.is_string()) adapters.push_back(name.get<std::string>());
    }
  }
  std::string folder;
  {
    // Locked only for the lookup; the question to the host below runs without the lock, since it
    // may take long.
    std::lock_guard lock(mutex_);
    if (auto known = homes_.find(id); known != homes_.end()) folder = known->second;
  }
  // When the home folder isn't known yet, this first access has an empty one and serves only to
  // ask for it.
  RemoteAccess reached(std::string(id), host->label, ssh, std::move(adapters), folder, lost_groups_);
  if (folder.empty()) {
    auto home = reached.run({"printenv", "HOME"}, settings_.connect_timeout + 20s);
    folder = home && home->status.code == 0 ? trimmed(home->standard_output) : "";
    // The runs' folders are built on this path, so only an absolute one will do; a failed command
    // leaves it empty and ends here too.
    if (!folder.starts_with('/'))
      return std::unexpected(
          ApiResponse::error(502, "HOST_UNREACHABLE",
                             "Cannot reach " + host->label + ": " +
                                 (home ? ssh_failure(*home) : "ssh did not start: " + home.error())));
    std::lock_guard lock(mutex_);
    // Remembered only while the master is still there; otherwise nothing would erase the entry
    // when the connection ends.
    if (masters_.contains(id)) homes_[std::string(id)] = folder;
  }
  // The adapters come from the first access because the local list was moved into it.
  RemoteAccess access(std::string(id), host->label, std::move(ssh), reached.adapters(), folder, lost_groups_);
  // take empties the host's list, so each group is handled once. These runs may have ended long
  // ago, hence signal_run_group, which spares a group that has since taken the number.
  for (const LostRemoteGroups::Group& group : lost_groups_->take(id))
    access.signal_run_group(group.process_group, "KILL", group.run_id);
  return access;
}

// Only reads and stores no host. A config file that is missing or can't be opened gives an empty
// list, not an error.
std::vector<SshConfigHost> RemoteHosts::import_ssh_config() const {
  fs::path file = settings_.ssh_config ? *settings_.ssh_config : expanded_home_path("~/.ssh/config");
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return ssh_config_hosts(text.str());
}

}  // namespace kestrune::sidecar
