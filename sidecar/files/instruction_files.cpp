/*
 * Lists, writes and creates the instruction files that agents read at the top of a project folder,
 * and edits the marked block inside such a text. Writing and creating both pass through
 * top_level_file, which allows just a bare name directly in the real folder. They differ in what
 * they do with an existing file: write_instruction_file replaces it in one step, while
 * create_instruction_file leaves it alone and answers false. with_unified_block works on text
 * only, so its result still has to be written by the caller.
 */
#include "sidecar/files/instruction_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "sidecar/agents/agent_registry.h"
#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t longest_file_name = 255;

// For requests that are turned down by a rule; failed, below, is for system calls that did not
// work.
FileError instruction_refused(std::string message) {
  return FileError{FileTrouble::refused, std::move(message)};
}
FileError failed(std::string message) { return FileError{FileTrouble::failed, std::move(message)}; }

// The real top folder and the name checked inside it; the folder itself may be reached by links.
FileResult<fs::path> top_level_file(const fs::path& folder, std::string_view name) {
  // The name is checked before the disk is touched. As it holds no slash and is not "..", the
  // joined path is a direct child of the folder.
  if (auto refusal = bare_file_name_refusal(name)) return std::unexpected(instruction_refused(*refusal));
  std::error_code error;
  fs::path real = fs::canonical(folder, error);
  if (error || !fs::is_directory(real, error))
    return std::unexpected(FileError{FileTrouble::missing, "The project's folder is not there."});
  return real / std::string(name);
}

// A write may take fewer bytes than offered, so the view is shortened by what was taken until
// nothing is left. Empty content succeeds without a call. Zero bytes written counts as a failure,
// which keeps the loop from running forever.
bool write_all(int descriptor, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(descriptor, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Gives an empty string when the file cannot be examined, for instance because it was removed
// after its content was read.
std::string modified_time(const fs::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return "";
  auto since_epoch =
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  // The cast fits the nanosecond sum to the system clock's own tick, which may be coarser on some
  // standard libraries.
  return iso8601(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
}

// The line break after position `at`, or the text's end.
std::size_t line_end(std::string_view text, std::size_t at) {
  std::size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end + 1;
}

}  // namespace

// Built-in agents go first, so a custom agent that uses the same file name adds no second entry
// and the file keeps the built-in agent's id as its source. Custom entries without a file, or with
// a name that is not bare, are skipped without an error.
std::vector<ContextFileName> context_file_names(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& custom) {
  std::vector<ContextFileName> names;
  for (const AgentAdapter* agent : built_in_agents()) {
    if (auto file = agent->instruction_file()) names.push_back({*file, agent->id()});
  }
  for (const auto& [id, file] : custom) {
    if (!file || bare_file_name_refusal(*file)) continue;
    if (std::ranges::any_of(names, [&](const ContextFileName& known) { return known.name == *file; }))
      continue;
    names.push_back({*file, id});
  }
  return names;
}

// A value means the name is refused and holds the reason; nullopt means it may be used.
std::optional<std::string> bare_file_name_refusal(std::string_view name) {
  if (name.empty()) return "fileName is required.";
  if (name.size() > longest_file_name) return "fileName must be at most 255 bytes.";
  if (name == "." || name == "..") return "fileName must name a file, not \".\" or \"..\".";
  // The length 3 is given because the third character is NUL; without it the view would end after
  // the backslash and NUL would not be looked for.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return "fileName must be one file name, without \"/\", \"\\\" or NUL.";
  return std::nullopt;
}

nlohmann::json existing_context_files(const fs::path& folder, const std::vector<ContextFileName>& names) {
  nlohmann::json files = nlohmann::json::array();
  for (const ContextFileName& entry : names) {
    fs::path file = folder / entry.name;
    std::error_code error;
    // The status is that of the entry itself, so a link is left out even when it points to a plain
    // file. Missing files are skipped here as well, which lets callers pass names that may not
    // exist.
    if (!fs::is_regular_file(fs::symlink_status(file, error))) continue;
    auto content = read_text_file(file);
    if (!content) continue;
    files.push_back({{"name", entry.name},
                     {"path", file.string()},
                     {"content", *content},
                     {"source", entry.source},
                     {"lastModified", modified_time(file)},
                     {"size", content->size()}});
  }
  return files;
}

FileResult<void> write_instruction_file(const fs::path& folder, std::string_view name,
                                        std::string_view content) {
  auto file = top_level_file(folder, name);
  if (!file) return std::unexpected(file.error());
  struct stat status {};
  // A missing file passes this test and leaves status all zero, which the choice of mode below
  // relies on. Links, folders and other special entries are refused.
  if (::lstat(file->c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    return std::unexpected(
        instruction_refused("Only a plain file can be written at " + std::string(name) + "."));
  // The new text goes to a file of its own first, so a reader never sees half of it.
  std::string temporary =
      (file->parent_path() / ("." + std::string(name).substr(0, 200) + ".XXXXXX")).string();
  // mkstemp replaces the X's in the string itself, so temporary then holds the real name for
  // rename and unlink. The name is cut to 200 bytes, so the whole is at most 1 + 200 + 7 = 208
  // bytes, within the limit of 255. It lies in the same folder because rename cannot cross file
  // systems.
  int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0)
    return std::unexpected(failed("Cannot write the file: " + std::string(std::strerror(errno))));
  // mkstemp makes the file readable by its owner only, so the mode is set explicitly: a file with
  // 0640 keeps 0640, and a new one gets 0644.
  mode_t mode = S_ISREG(status.st_mode) ? (status.st_mode & 0777) : 0644;
  // The content is flushed before the rename, so that after a crash the final name does not stand
  // for data that never reached the disk.
  bool written =
      ::fchmod(descriptor, mode) == 0 && write_all(descriptor, content) && ::fsync(descriptor) == 0;
  // close stands first so that it runs even when a step before it failed; its own failure counts
  // as a failed write.
  written = ::close(descriptor) == 0 && written;
  // The rename is tried only after a complete write. On either failure the temporary file is
  // removed and the old file stays as it was.
  if (!written || ::rename(temporary.c_str(), file->c_str()) != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(failed("Cannot write the file."));
  }
  return {};
}

FileResult<bool> create_instruction_file(const fs::path& folder, std::string_view name,
                                         std::string_view content) {
  auto file = top_level_file(folder, name);
  if (!file) return std::unexpected(file.error());
  // O_EXCL makes the test for existence and the creation one step, so two callers cannot both make
  // the file. A link at that name, even a dangling one, counts as existing.
  int descriptor = ::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(failed("Cannot make " + std::string(name) + ": " + std::strerror(errno)));
  }
  bool written = write_all(descriptor, content);
  written = ::close(descriptor) == 0 && written;
  if (!written) return std::unexpected(failed("Cannot write " + std::string(name) + "."));
  return true;
}

// Takes the first marked block out and puts the new one at the front of the text, wherever the old
// one stood. Repeating the call with the same block changes nothing more, provided the block's
// text holds no end marker.
std::string with_unified_block(std::string_view text, std::string_view unified) {
  std::string rest(text);
  std::size_t start = rest.find(unified_block_start);
  if (start != std::string::npos) {
    // The search begins at the start marker, so an earlier end marker is ignored. Without a later
    // one nothing is removed and the new block goes before the whole text.
    std::size_t end = rest.find(unified_block_end, start);
    if (end != std::string::npos) {
      std::size_t after = line_end(rest, end);
      // The blank line the block was written with goes with it.
      if (after < rest.size() && rest[after] == '\n') ++after;
      // Goes back to the start of the marker's line, so the whole line is removed. With S and E as
      // markers, "a\nS\nold\nE\n\nb" has its start at 2 and its end at 8; after becomes 11 and
      // before 2, which leaves "a\nb".
      std::size_t before = rest.rfind('\n', start);
      before = before == std::string::npos ? 0 : before + 1;
      rest.erase(before, after - before);
    }
  }
  // An empty block means removal only: no markers are written.
  if (unified.empty()) return rest;
  std::string block(unified_block_start);
  block += '\n';
  block += unified;
  if (!unified.ends_with('\n')) block += '\n';
  block += unified_block_end;
  // Ends the marker's line and adds the one blank line that the removal above takes away again;
  // without it, blank lines would not stay balanced over repeated calls.
  block += "\n\n";
  return block + rest;
}

}  // namespace kestrune::sidecar
