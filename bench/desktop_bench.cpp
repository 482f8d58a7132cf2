// Desktop start-up: a cold start of the host until the front end in its main window runs (its
// first API request reaches the sidecar, after the sidecar served the page), against a minimal
// WebKitGTK program that loads a blank page, in the same run and interleaved. Then the memory of
// the idle host and of its whole process tree (web processes and sidecar included).
// Needs a display and a session bus (scripts/bench.sh provides virtual ones).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/subprocess.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string host_program = DESKTOP_HOST;
const std::string blank_program = DESKTOP_BLANK_WEBVIEW;
constexpr int runs = 5;
constexpr auto patience = std::chrono::seconds(60);

// A started program whose standard output and error are read into one text as they come.
class Started {
 public:
  Started(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    platform_request.argv = argv;
    platform_request.environment = environment;
    platform_request.null_standard_input = true;
    start = Clock::now();
    auto spawned = kestrune::platform::spawn_with_pipes(platform_request);
    if (!spawned) {
      std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(), spawned.error().c_str());
      return;
    }
    pid = spawned->pid;
    readers.emplace_back(&Started::read, this, std::move(spawned->standard_output));
    readers.emplace_back(&Started::read, this, std::move(spawned->standard_error));
  }
  ~Started() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (auto& reader : readers) reader.join();
  }

  Clock::time_point started_at() const { return start; }

  // The output so far and the moment each of its lines was read.
  std::vector<std::pair<std::string, Clock::time_point>> lines() {
    std::lock_guard lock(mutex);
    return read_lines;
  }

  // The time from the start until the output satisfied the condition.
  std::optional<Clock::duration> until(const std::function<bool(const std::string&)>& condition) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, patience, [&] {
          if (condition(output)) reached = reached.value_or(last_read);
          return reached.has_value();
        })) {
      return std::nullopt;
    }
    const auto at = *reached;
    reached.reset();
    return at - start;
  }

  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  pid_t pid = -1;

 private:
  void read(kestrune::platform::UniqueFd stream) {
    char buffer[4096];
    while (true) {
      const ssize_t got = ::read(stream.get(), buffer, sizeof buffer);
      if (got <= 0) return;
      std::lock_guard lock(mutex);
      last_read = Clock::now();
      partial[stream.get()].append(buffer, static_cast<std::size_t>(got));
      for (std::size_t line_feed; (line_feed = partial[stream.get()].find('\n')) != std::string::npos;) {
        read_lines.emplace_back(partial[stream.get()].substr(0, line_feed), last_read);
        output.append(partial[stream.get()], 0, line_feed + 1);
        partial[stream.get()].erase(0, line_feed + 1);
      }
      changed.notify_all();
    }
  }

  kestrune::platform::SpawnRequest platform_request;
  Clock::time_point start;
  std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  std::map<int, std::string> partial;
  std::vector<std::pair<std::string, Clock::time_point>> read_lines;
  Clock::time_point last_read;
  std::optional<Clock::time_point> reached;
  std::vector<std::thread> readers;
};

std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (!changes.contains(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
  return entries;
}

// A home of its own for each start, so nothing is warm but the system's file cache.
std::vector<std::string> fresh_home(const fs::path& root, int run) {
  const fs::path home = root / ("run-" + std::to_string(run));
  fs::create_directories(home);
  return environment_with({{"HOME", home.string()},
                           {"XDG_CACHE_HOME", (home / "cache").string()},
                           {"XDG_DATA_HOME", (home / "data").string()},
                           {"XDG_CONFIG_HOME", (home / "config").string()}});
}

// The front end has run once it asks the sidecar's API for something after the sidecar's page was
// committed in the window (the asset page it replaces may still be asking until then).
constexpr std::string_view sidecar_page_committed = "[stamp] page committed http";

bool front_end_running(const std::string& output) {
  const auto page = output.find(sidecar_page_committed);
  if (page == std::string::npos) return false;
  std::istringstream lines(output.substr(page));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("[sidecar:out] ") && line.find(" /api/") != std::string::npos) return true;
  }
  return false;
}

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid) parent_of[std::stoi(name)] = ppid;
  }
  return parent_of;
}

std::vector<pid_t> tree_of(pid_t root) {
  const auto parent_of = parents();
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent_of) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// A field of /proc/<pid>/status or smaps_rollup, in KiB.
long kib(pid_t pid, const std::string& file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

double median_ms(std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  return std::chrono::duration<double, std::milli>(samples[samples.size() / 2]).count();
}

// The stages of one cold start in milliseconds after the host was started, each at its first
// occurrence: the host's own stamps ("[stamp] stage microseconds"), the page's ("[stamp] frame
// drawn", at the moment its line was read) and the sidecar's log lines that the benchmark waits for.
std::map<std::string, double> stages_of(Started& host) {
  std::map<std::string, double> stages;
  const auto start = host.started_at();
  auto keep = [&](const std::string& stage, Clock::time_point at) {
    stages.try_emplace(stage, std::chrono::duration<double, std::milli>(at - start).count());
  };
  bool page_committed = false;
  for (const auto& [line, read_at] : host.lines()) {
    const auto stamp = line.find("[stamp] ");
    if (stamp != std::string::npos) {
      std::string stage = line.substr(stamp + 8);
      const auto blank = stage.rfind(' ');
      const std::string last = blank == std::string::npos ? "" : stage.substr(blank + 1);
      if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos) {
        const Clock::time_point at{std::chrono::microseconds(std::stoll(last))};
        keep(stage.substr(0, blank), at);
      } else {
        keep(stage, read_at);
      }
    }
    if (line.starts_with(sidecar_page_committed)) page_committed = true;
    if (line.starts_with("[sidecar:out] GET / 200")) {
      keep("sidecar served the page", read_at);
    } else if (page_committed && line.starts_with("[sidecar:out] ") &&
               line.find(" /api/") != std::string::npos) {
      keep("front end's first request", read_at);
    }
  }
  return stages;
}

std::string command_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

struct TreeMemory {
  long processes = 0;
  long rss = 0;
  long pss = 0;
  std::string by_process;  // "name rss/pss MiB" for each process
};

TreeMemory memory_of(const std::vector<pid_t>& tree) {
  TreeMemory memory;
  char entry[160];
  for (const pid_t pid : tree) {
    const long rss = kib(pid, "status", "VmRSS");
    const long pss = kib(pid, "smaps_rollup", "Pss");
    memory.rss += rss;
    memory.pss += pss;
    std::snprintf(entry, sizeof entry, "%s%s %.1f/%.1f", memory.by_process.empty() ? "" : ", ",
                  command_name(pid).c_str(), rss / 1024.0, pss / 1024.0);
    memory.by_process += entry;
  }
  memory.processes = static_cast<long>(tree.size());
  return memory;
}

constexpr auto settle_time = std::chrono::seconds(5);

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "desktop_bench needs a display (scripts/bench.sh starts a virtual one)\n");
    return 1;
  }
  const fs::path root = fs::temp_directory_path() / ("kestrune-desktop-bench-" + std::to_string(::getpid()));
  std::vector<Clock::duration> host_times, blank_times;
  std::map<std::string, std::vector<Clock::duration>> stage_times;
  long host_rss = 0, sidecar_rss = 0, sidecar_pss = 0;
  TreeMemory host_tree, blank_tree;
  int failures = 0;

  for (int run = 0; run < runs; ++run) {
    const bool last = run == runs - 1;
    {
      // The last run keeps the blank page up, idle like the host, to weigh its process tree.
      std::vector<std::string> blank_argv{blank_program};
      if (last) blank_argv.emplace_back("--stay");
      Started blank(blank_argv, fresh_home(root, 2 * run));
      if (auto took =
              blank.until([](const std::string& out) { return out.find("loaded\n") != std::string::npos; })) {
        blank_times.push_back(*took);
        if (last) {
          std::this_thread::sleep_for(settle_time);
          blank_tree = memory_of(tree_of(blank.pid));
        }
      } else {
        ++failures;
      }
    }
    auto environment = fresh_home(root, 2 * run + 1);
    environment.push_back("KESTRUNE_STARTUP_STAMPS=1");
    Started host({host_program}, environment);
    auto took = host.until(front_end_running);
    if (took) {
      host_times.push_back(*took);
      // The frame follows the first request; its stamp is waited for (a page that never draws it
      // only leaves the stage out).
      (void)host.until(
          [](const std::string& out) { return out.find("[stamp] frame drawn") != std::string::npos; });
      for (const auto& [stage, at] : stages_of(host)) {
        stage_times[stage].push_back(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(at)));
      }
      if (last) {
        // Idle: the front end has settled and nothing is asked of the application.
        std::this_thread::sleep_for(settle_time);
        const auto idle_tree = tree_of(host.pid);
        host_rss = kib(host.pid, "status", "VmRSS");
        host_tree = memory_of(idle_tree);
        for (const pid_t pid : idle_tree) {
          if (command_name(pid) != "kestrune-server") continue;
          sidecar_rss = kib(pid, "status", "VmRSS");
          sidecar_pss = kib(pid, "smaps_rollup", "Pss");
        }
      }
    } else {
      ++failures;
    }
    const auto tree = tree_of(host.pid);
    host.end();
    // The sidecar outlives the host by design; the benchmark ends it so runs do not pile up.
    for (const pid_t pid : tree) {
      if (pid != host.pid) ::kill(pid, SIGTERM);
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);

  if (host_times.empty() || blank_times.empty()) {
    std::fprintf(stderr, "desktop_bench: no complete run (%d failed)\n", failures);
    return 1;
  }
  const double host_ms = median_ms(host_times);
  const double blank_ms = median_ms(blank_times);
  std::printf(
      "cold start, median of %zu: host to its front end running %.0f ms; blank WebKitGTK page %.0f ms\n",
      host_times.size(), host_ms, blank_ms);
  std::printf("ratio host / blank page: %.2fx (goal: within 1.50x)\n", host_ms / blank_ms);

  // Each stage's median time after the start, the step from the stage before it and that step's
  // share of the time to the front end running.
  std::vector<std::pair<double, std::string>> ordered;
  for (const auto& [stage, times] : stage_times) ordered.emplace_back(median_ms(times), stage);
  std::sort(ordered.begin(), ordered.end());
  std::printf(
      "cold start by stage (medians, ms after the host was started; step from the stage before; share):\n");
  double previous = 0;
  for (const auto& [at, stage] : ordered) {
    std::printf("  %-32s %7.0f  +%6.0f  %5.1f%%\n", stage.c_str(), at, at - previous,
                100 * (at - previous) / host_ms);
    previous = at;
  }

  std::printf(
      "idle memory: host process %.1f MiB resident; whole tree (%ld processes) %.1f MiB resident, "
      "%.1f MiB proportional; the stand-in %.1f MiB resident, %.1f MiB proportional\n",
      host_rss / 1024.0, host_tree.processes, host_tree.rss / 1024.0, host_tree.pss / 1024.0,
      sidecar_rss / 1024.0, sidecar_pss / 1024.0);
  std::printf("idle memory by process, MiB resident/proportional: %s\n", host_tree.by_process.c_str());
  if (blank_tree.pss > 0) {
    std::printf("idle memory by process of the blank program, MiB resident/proportional: %s\n",
                blank_tree.by_process.c_str());
    std::printf(
        "idle memory: blank WebKitGTK program's tree (%ld processes) %.1f MiB resident, %.1f MiB "
        "proportional\n",
        blank_tree.processes, blank_tree.rss / 1024.0, blank_tree.pss / 1024.0);
    std::printf("ratio whole tree / (blank tree + stand-in), proportional: %.2fx (goal: within 1.30x)\n",
                static_cast<double>(host_tree.pss) / static_cast<double>(blank_tree.pss + sidecar_pss));
  }
  if (failures > 0) std::printf("(%d runs did not complete and are left out)\n", failures);
  return 0;
}
