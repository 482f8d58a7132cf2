// kestrune-run-supervisor: the first process of every agent run on this machine. It makes itself
// a child subreaper, so whatever the agent starts stays below it however it detaches (a session
// of its own, a double fork, a group of its own), starts the agent, and ends the whole tree when
// the agent ends, when the server asks, or when the server is gone.
//
//   kestrune-run-supervisor --run-id ID --grace-ms N [--input FILE] [--record FILE]
//                           -- program [argument ...]
//
// The agent reads FILE (its prompt) on standard input, or nothing without --input. With --record,
// the processes of the tree are kept listed in that FILE (sidecar/runs/process_record.h) as they
// come and go, so that a server which finds this supervisor gone can end them still.
// Standard input is a socket to the server. The server writes 't' to end the run (SIGTERM to
// every process of the tree, SIGKILL once the grace has passed) or 'k' to kill it at once; the
// end of the socket (the server ended, however it ended) counts as 't'. Before it exits the
// supervisor answers "survivors <pid>:<name> ..." when processes were still there after SIGKILL
// (uninterruptible sleep), or "not-started <why>" when the agent could not be started, and last
// "ended": it has done with the tree. A supervisor that exits without saying so did not (it was
// killed itself), and the server ends what the run left; as it does when a supervisor asked to
// kill is still there a moment later (stopped by its agent, say). It exits as the agent did: with
// its status, or by its signal.
//
// Every process of the run has KESTRUNE_RUN_ID=ID in its environment as well, which a process
// that clears its environment no longer has; the record still names it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"
#include "sidecar/runs/process_record.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int usage_exit_code = 125;
constexpr int not_started_exit_code = 127;
// How long processes get to disappear after SIGKILL before they count as survivors.
constexpr auto kill_wait = 3s;
// While killing, the tree is looked at again this often for processes forked meanwhile.
constexpr auto kill_poll = 10ms;
// The tree is recorded again this often, and whenever a child ends until the tree is being ended:
// a process handed over to this one by a parent that ended sends no signal.
constexpr auto record_interval = 100ms;

struct Arguments {
  std::string run_id;
  std::chrono::milliseconds grace{0};
  std::string input = "/dev/null";
  std::string record;
  std::vector<char*> program;  // ends with nullptr
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments arguments;
  int at = 1;
  for (; at + 1 < argc; at += 2) {
    std::string_view name = argv[at];
    std::string_view value = argv[at + 1];
    if (name == "--run-id") {
      arguments.run_id = value;
    } else if (name == "--grace-ms") {
      long long milliseconds = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), milliseconds);
      if (error != std::errc() || end != value.data() + value.size() || milliseconds < 0) return std::nullopt;
      arguments.grace = std::chrono::milliseconds(milliseconds);
    } else if (name == "--input") {
      arguments.input = value;
    } else if (name == "--record") {
      arguments.record = value;
    } else {
      break;
    }
  }
  if (at >= argc || std::string_view(argv[at]) != "--" || at + 1 >= argc || arguments.run_id.empty())
    return std::nullopt;
  for (int index = at + 1; index < argc; ++index) arguments.program.push_back(argv[index]);
  arguments.program.push_back(nullptr);
  return arguments;
}

// The processes below this one, found through the lists of children of the tree, so a stop costs
// a few reads however many processes the machine runs. One that the lists missed for a moment (it
// was being handed over to this process) stays known for as long as it lives. With a file, the
// processes are kept listed there as well.
class Tree {
 public:
  explicit Tree(std::string record_file) : file_(std::move(record_file)) {}

  // Walks the tree again and writes the record when it changed.
  void update() {
    walk();
    record();
  }

  // Sends `signal` to every process of the tree as it is now, and records the processes the
  // record did not list yet. SIGTERM reaches the group this process leads at once, in one call
  // that reaches this process too (it reads it as one more request to end) and the members the
  // walk could not see yet; the processes that left the group get it one by one. The walk comes
  // first: once the group's processes end, whatever they started is handed over to this one and
  // for a moment is on no list of children.
  void signal(int signal) {
    walk();
    const pid_t own_group = ::getpgrp() == ::getpid() ? ::getpid() : 0;
    if (signal == SIGTERM && own_group != 0) {
      ::kill(-own_group, SIGTERM);
      // A stopped process would keep SIGTERM pending until someone continued it.
      ::kill(-own_group, SIGCONT);
    }
    for (const Known& process : known_) {
      if (signal == SIGTERM && process.group == own_group) continue;
      ::kill(process.recorded.pid, signal);
      if (signal == SIGTERM) ::kill(process.recorded.pid, SIGCONT);
    }
    if (has_unrecorded()) record();
  }

  // The processes of the tree as last walked.
  std::vector<kestrune::sidecar::RecordedProcess> processes() const {
    std::vector<kestrune::sidecar::RecordedProcess> processes;
    for (const Known& process : known_) processes.push_back(process.recorded);
    return processes;
  }

 private:
  struct Known {
    kestrune::sidecar::RecordedProcess recorded;
    pid_t group = 0;
  };

  void walk() {
    std::vector<Known> now;
    std::set<pid_t> seen;
    for (const kestrune::platform::ProcessEntry& entry : kestrune::platform::living_descendants(::getpid())) {
      now.push_back({{entry.pid, kestrune::platform::start_key_of(entry)}, entry.group});
      seen.insert(entry.pid);
    }
    for (const Known& earlier : known_) {
      if (!seen.contains(earlier.recorded.pid) &&
          kestrune::platform::process_start_key(earlier.recorded.pid) == earlier.recorded.start_key)
        now.push_back(earlier);
    }
    std::ranges::sort(now, {}, [](const Known& process) { return process.recorded.pid; });
    known_ = std::move(now);
  }

  bool has_unrecorded() const {
    return std::ranges::any_of(known_, [&](const Known& process) {
      return std::ranges::find(written_, process.recorded) == written_.end();
    });
  }

  // Writes the record when it changed.
  void record() {
    std::vector<kestrune::sidecar::RecordedProcess> now = processes();
    if (file_.empty() || now == written_) return;
    if (kestrune::sidecar::write_process_record(file_, now)) written_ = std::move(now);
  }

  std::string file_;
  std::vector<Known> known_;
  std::vector<kestrune::sidecar::RecordedProcess> written_;
};

void say(int socket, const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t sent = ::send(socket, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
}

[[noreturn]] void exit_like(std::optional<int> status) {
  if (!status) std::_Exit(EXIT_FAILURE);
  if (WIFEXITED(*status)) std::_Exit(WEXITSTATUS(*status));
  const int signal = WTERMSIG(*status);
  // The agent's crash is reported as its own; the supervisor leaves no core file of itself.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::kill(::getpid(), signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::_Exit(128 + signal);
}

}  // namespace

int main(int argc, char** argv) {
  auto arguments = parse(argc, argv);
  if (!arguments) {
    std::fputs(
        "usage: kestrune-run-supervisor --run-id ID --grace-ms N [--input FILE] [--record FILE] -- program "
        "[argument ...]\n",
        stderr);
    return usage_exit_code;
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::fprintf(stderr, "kestrune-run-supervisor: cannot become a subreaper: %s\n", std::strerror(errno));
    return not_started_exit_code;
  }

  sigset_t handled;
  sigemptyset(&handled);
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, signal);
  ::sigprocmask(SIG_BLOCK, &handled, nullptr);
  const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  const int server = STDIN_FILENO;
  ::fcntl(server, F_SETFD, FD_CLOEXEC);

  std::vector<std::string> environment_texts;
  const std::string tag = "KESTRUNE_RUN_ID=" + arguments->run_id;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("KESTRUNE_RUN_ID=")) environment_texts.emplace_back(*entry);
  }
  environment_texts.push_back(tag);
  std::vector<char*> environment;
  for (std::string& text : environment_texts) environment.push_back(text.data());
  environment.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, arguments->input.c_str(), O_RDONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t all_signals, no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  ::posix_spawnattr_setsigdefault(&attributes, &all_signals);
  ::posix_spawnattr_setsigmask(&attributes, &no_signals);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t agent = -1;
  const int spawned = ::posix_spawnp(&agent, arguments->program[0], &actions, &attributes,
                                     arguments->program.data(), environment.data());
  if (spawned != 0) {
    say(server, "not-started cannot start " + std::string(arguments->program[0]) + ": " +
                    std::strerror(spawned) + " (os error " + std::to_string(spawned) + ")\n");
    say(server, "ended\n");
    return not_started_exit_code;
  }

  Tree tree(arguments->record);
  tree.update();
  auto record_at = Clock::now() + record_interval;

  std::optional<int> agent_status;
  std::optional<Clock::time_point> kill_at;
  std::optional<Clock::time_point> survivors_at;
  bool server_open = true;
  auto end_run = [&](Clock::time_point when) {
    if (kill_at) {
      if (when < *kill_at) kill_at = when;
      return;
    }
    tree.signal(SIGTERM);
    kill_at = when;
  };

  bool children_left = true;
  for (;;) {
    // Reaps the agent and every orphan that was handed to us; none left means the tree is gone.
    for (;;) {
      int status = 0;
      const pid_t ended = ::waitpid(-1, &status, WNOHANG);
      if (ended == agent) agent_status = status;
      if (ended > 0) continue;
      if (ended < 0 && errno == EINTR) continue;
      children_left = ended == 0;
      break;
    }
    if (!children_left) break;
    auto now = Clock::now();
    if (now >= record_at) {
      tree.update();
      now = Clock::now();
      record_at = now + record_interval;
    }
    if (agent_status && !kill_at) end_run(now + arguments->grace);
    if (kill_at && now >= *kill_at) {
      if (!survivors_at) survivors_at = now + kill_wait;
      tree.signal(SIGKILL);
      if (now >= *survivors_at) break;
    }

    // Killing, the tree is looked at again shortly; else the next request or record is waited for.
    auto wake_at = survivors_at ? std::min(now + kill_poll, record_at)
                   : kill_at    ? std::min(*kill_at, record_at)
                                : record_at;
    int timeout = static_cast<int>(
        std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count()));
    pollfd watched[2] = {{signals, POLLIN, 0}, {server_open ? server : -1, POLLIN, 0}};
    if (::poll(watched, 2, timeout) < 0 && errno != EINTR) break;
    if (watched[0].revents != 0) {
      signalfd_siginfo info;
      while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        // While the tree is being ended, its processes end by the dozen: it is recorded on the
        // interval only.
        if (info.ssi_signo == SIGCHLD && !kill_at) record_at = Clock::now();
        if (info.ssi_signo != SIGCHLD) end_run(Clock::now() + arguments->grace);
      }
    }
    if (watched[1].revents != 0) {
      char requests[64];
      const ssize_t count = ::read(server, requests, sizeof requests);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) {
        server_open = false;
        end_run(Clock::now() + arguments->grace);
      }
      for (ssize_t index = 0; index < count; ++index) {
        if (requests[index] == 't') end_run(Clock::now() + arguments->grace);
        if (requests[index] == 'k') end_run(Clock::now());
      }
    }
  }

  // With no child left nothing of the tree is: whatever it started was handed to us.
  std::string survivors;
  if (children_left) {
    tree.update();
    for (const kestrune::sidecar::RecordedProcess& process : tree.processes()) {
      std::string name = kestrune::platform::process_name(process.pid);
      for (char& c : name) {
        if (c == ' ' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
      }
      survivors += " " + std::to_string(process.pid) + ":" + name;
    }
  }
  if (!survivors.empty() && server_open) say(server, "survivors" + survivors + "\n");
  if (server_open) say(server, "ended\n");
  exit_like(agent_status);
}
