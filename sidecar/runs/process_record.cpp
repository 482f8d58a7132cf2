/*
 * Stores a list of processes as text, one a line, and reads it back. Reading treats the content as
 * doubtful and drops malformed lines one by one; writing fills a second file and renames it over
 * the first, so a failure before the rename leaves the old list in place.
 */
#include "sidecar/runs/process_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

namespace kestrune::sidecar {

namespace {

// Far more than a run's tree ever lists; a file grown past it is read no further.
constexpr std::size_t largest_record = 4 * 1024 * 1024;

// One write may take only part of the text, so the rest is offered again until none is left.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace

std::filesystem::path process_record_file(const std::filesystem::path& data_folder, std::string_view run_id) {
  return data_folder / "runs" / std::string(run_id) / "processes";
}

std::vector<RecordedProcess> read_process_record(const std::filesystem::path& file) {
  std::vector<RecordedProcess> processes;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return processes;
  std::string text;
  char buffer[16 * 1024];
  // The size is checked before each read, so the text can pass the limit by at most one buffer.
  while (text.size() < largest_record) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  // "<pid> <start key>" a line; a start key is "<boot id>/<ticks>".
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    // The min covers a last line without a line end, where skipping one more character would run
    // past the text.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + blank, pid);
    const std::string_view key = line.substr(blank + 1);
    // The number must fill everything before the blank, so "12x key" is skipped. Numbers up to 1
    // are refused because kill gives 0 and negatives a wider meaning, and 1 is the init process.
    if (error != std::errc() || end != line.data() + blank || pid <= 1 || key.empty() ||
        key.find_first_of(" \t\r") != std::string_view::npos)
      continue;
    processes.push_back({pid, std::string(key)});
  }
  return processes;
}

bool write_process_record(const std::filesystem::path& file, const std::vector<RecordedProcess>& processes) {
  std::string text;
  for (const RecordedProcess& process : processes)
    text += std::to_string(process.pid) + " " + process.start_key + "\n";
  // The new file sits in the same folder because rename replaces a file in one step only within a
  // filesystem. One left by an interrupted write is removed first, or O_EXCL would refuse to
  // create it.
  const std::string next = file.string() + ".new";
  ::unlink(next.c_str());
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write_all(fd, text);
  if (::close(fd) != 0 || !written || std::rename(next.c_str(), file.c_str()) != 0) {
    ::unlink(next.c_str());
    return false;
  }
  return true;
}

}  // namespace kestrune::sidecar
