#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <set>

namespace kestrune::platform {
namespace {

// Small files of /proc are read whole with one descriptor: no stream machinery per process.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// /proc/<pid>/stat: "pid (name) state parent group ..."; the name may hold blanks and parentheses,
// so the fields are counted from its last ')'. The threads are the 20th field, the start time the
// 22nd.
std::optional<ProcessEntry> read_stat(pid_t pid) {
  auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  const std::size_t name_end = text->rfind(") ");
  if (name_end == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(name_end + 2);
  std::vector<std::string_view> fields;
  while (!rest.empty() && fields.size() < 20) {
    const std::size_t blank = rest.find(' ');
    fields.push_back(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  auto parent = parse_number<pid_t>(fields[1]);
  auto group = parse_number<pid_t>(fields[2]);
  auto threads = parse_number<long>(fields[17]);
  auto start = parse_number<std::uint64_t>(fields[19]);
  if (!parent || !group || !threads || !start) return std::nullopt;
  return ProcessEntry{pid, *parent, fields[0][0], *start, *group, *threads};
}

const std::string& boot_id() {
  static const std::string id = [] {
    std::string text = read_small_file("/proc/sys/kernel/random/boot_id").value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
  return id;
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> table;
  DIR* folder = ::opendir("/proc");
  if (folder == nullptr) return table;
  while (const dirent* entry = ::readdir(folder)) {
    auto pid = parse_number<pid_t>(entry->d_name);
    if (!pid) continue;
    if (auto stat = read_stat(*pid)) table.push_back(*stat);
  }
  ::closedir(folder);
  return table;
}

std::optional<std::string> process_start_key(pid_t pid) {
  auto stat = read_stat(pid);
  if (!stat) return std::nullopt;
  return start_key_of(*stat);
}

std::string start_key_of(const ProcessEntry& entry) {
  return boot_id() + "/" + std::to_string(entry.start_ticks);
}

bool started_since(const ProcessEntry& entry, std::string_view start_key) {
  const std::size_t slash = start_key.rfind('/');
  if (slash == std::string_view::npos || start_key.substr(0, slash) != boot_id()) return false;
  auto ticks = parse_number<std::uint64_t>(start_key.substr(slash + 1));
  return ticks && entry.start_ticks >= *ticks;
}

std::vector<pid_t> living_descendants(pid_t root, const std::vector<ProcessEntry>& table) {
  std::multimap<pid_t, const ProcessEntry*> children;
  for (const ProcessEntry& entry : table) children.emplace(entry.parent, &entry);
  std::vector<pid_t> found;
  std::vector<pid_t> next{root};
  // A table read while processes come and go may name a number twice; each is followed once.
  std::set<pid_t> seen{root};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      if (!seen.insert(child->second->pid).second) continue;
      next.push_back(child->second->pid);
      if (child->second->state != 'Z') found.push_back(child->second->pid);
    }
  }
  return found;
}

std::vector<ProcessEntry> living_descendants(pid_t root) {
  // Kernels built without them have no lists of children at all.
  static const bool lists_kept = ::access("/proc/thread-self/children", R_OK) == 0;
  if (!lists_kept) {
    const std::vector<ProcessEntry> table = list_processes();
    std::set<pid_t> below;
    for (pid_t pid : living_descendants(root, table)) below.insert(pid);
    std::vector<ProcessEntry> found;
    for (const ProcessEntry& entry : table) {
      if (below.contains(entry.pid)) found.push_back(entry);
    }
    return found;
  }
  std::vector<ProcessEntry> found;
  std::set<pid_t> seen{root};
  // Each process to look below, with whether it runs threads besides its main one.
  std::vector<std::pair<pid_t, bool>> next{{root, true}};
  while (!next.empty()) {
    const auto [parent, threaded] = next.back();
    next.pop_back();
    const std::string tasks = "/proc/" + std::to_string(parent) + "/task/";
    auto read_children = [&](std::string_view thread) {
      const std::string children = read_small_file(tasks + std::string(thread) + "/children").value_or("");
      std::string_view rest = children;
      while (!rest.empty()) {
        const std::size_t blank = rest.find_first_of(" \n");
        auto child = parse_number<pid_t>(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        if (!child || !seen.insert(*child).second) continue;
        // The number is checked against the process it names now: it may have ended meanwhile.
        auto stat = read_stat(*child);
        if (!stat || stat->parent != parent || stat->state == 'Z') continue;
        found.push_back(*stat);
        next.emplace_back(*child, stat->threads != 1);
      }
    };
    // A child belongs to the thread that started it, so every thread's list is read; a process
    // with one thread has one list, read without listing its threads.
    if (!threaded) {
      read_children(std::to_string(parent));
      continue;
    }
    DIR* threads = ::opendir(tasks.c_str());
    if (threads == nullptr) continue;
    while (const dirent* thread = ::readdir(threads)) {
      if (parse_number<pid_t>(thread->d_name)) read_children(thread->d_name);
    }
    ::closedir(threads);
  }
  return found;
}

std::optional<std::string> environment_value(pid_t pid, std::string_view name) {
  auto text = read_small_file("/proc/" + std::to_string(pid) + "/environ");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string process_name(pid_t pid) {
  std::string name = read_small_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace kestrune::platform
