#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <climits>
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

// /proc/<pid>/stat: "pid (name) state parent ..."; the name may hold blanks and parentheses, so
// the fields are counted from its last ')'. The start time is the 22nd field.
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
  auto start = parse_number<std::uint64_t>(fields[19]);
  if (!parent || !start) return std::nullopt;
  return ProcessEntry{pid, *parent, fields[0][0], *start};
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
  return boot_id() + "/" + std::to_string(stat->start_ticks);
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

std::optional<std::string> working_folder(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  std::string folder(target, static_cast<std::size_t>(length));
  constexpr std::string_view removed = " (deleted)";
  if (folder.ends_with(removed)) folder.erase(folder.size() - removed.size());
  return folder;
}

std::string process_name(pid_t pid) {
  std::string name = read_small_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace kestrune::platform
