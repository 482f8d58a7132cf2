/*
 * Cuts git's diff text into lists of files, and puts a run's patch on disk or takes it away again.
 * The diff text is walked line by line through string views, so text is copied where a path or
 * name is kept. A git or write failure comes back as a refusal with a code, a message and a
 * number. Writing and removing a patch both choose the machine by whether `remote` is set, so the
 * two calls need the same `remote` to mean the same file.
 */
#include "sidecar/runs/run_changes.h"

#include <algorithm>
#include <fstream>

#include "sidecar/runs/run_placement.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

RunResult<std::vector<ChangedFile>> changed_files(const GitFolder& git, std::string_view from,
                                                  std::string_view to) {
  // Both diffs take the same two ends, because the counts are later paired with these files by
  // position alone.
  auto statuses = git.diff("--name-status", from, to);
  if (!statuses) return std::unexpected(run_refusal("GIT_FAILED", statuses.error().message, 500));
  auto counts = git.diff("--numstat", from, to);
  if (!counts) return std::unexpected(run_refusal("GIT_FAILED", counts.error().message, 500));

  std::vector<ChangedFile> files;
  std::string_view rest = *statuses;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    // The extra 1 skips the newline; the minimum covers a last line without one, where it would
    // run past the end of the view.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.empty()) continue;
    std::string_view kind = line.substr(0, line.find('\t'));
    // The last tab is the one that counts: "R100\told.cpp\tnew.cpp" gives new.cpp, and "M\ta.cpp"
    // gives a.cpp.
    std::string_view path = line.substr(line.rfind('\t') + 1);
    // Only the first letter is compared, since git writes a similarity score after R, as in
    // "R100". Any letter other than A, D and R reads as modified.
    std::string type = kind.starts_with('A')   ? "added"
                       : kind.starts_with('D') ? "deleted"
                       : kind.starts_with('R') ? "renamed"
                                               : "modified";
    files.push_back({std::string(path), std::move(type), 0, 0});
  }
  // numstat: added, removed and the path ("-" counts for binary files); a rename's path is
  // written as "old => new" or with braces, so lines are matched to files by position.
  rest = *counts;
  for (ChangedFile& file : files) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    std::size_t tab = line.find('\t');
    // When the counts run out early, the files left over keep their zeros.
    if (tab == std::string_view::npos) break;
    std::size_t second = line.find('\t', tab + 1);
    auto number = [](std::string_view text) -> std::int64_t {
      std::int64_t value = 0;
      for (char digit : text) {
        if (digit < '0' || digit > '9') return 0;
        value = value * 10 + (digit - '0');
      }
      return value;
    };
    file.lines_added = number(line.substr(0, tab));
    // For "12\t3\ta.cpp" the tabs are at 2 and 4, so the length is 4 - 2 - 1 = 1 and the text is
    // "3".
    file.lines_removed = number(line.substr(tab + 1, second - tab - 1));
  }
  return files;
}

std::string joined_names(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

RunResult<std::vector<std::string>> edits_in_the_way(const GitFolder& target, std::string_view head,
                                                     std::string_view tree) {
  auto touched = target.diff("--name-only", head, tree);
  auto edited = target.changed_paths();
  if (!touched || !edited)
    return std::unexpected(
        run_refusal("GIT_FAILED", (!touched ? touched.error() : edited.error()).message, 500));
  std::vector<std::string> overlapping;
  std::string_view rest = *touched;
  while (!rest.empty()) {
    std::string_view name = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), name.size() + 1));
    if (!name.empty() && std::ranges::find(*edited, name) != edited->end()) overlapping.emplace_back(name);
  }
  return overlapping;
}

RunResult<std::string> write_apply_patch(const std::optional<RemoteAccess>& remote,
                                         const fs::path& data_folder, std::string_view run_id,
                                         const std::string& patch) {
  if (remote) {
    std::string file = remote_run_folder(*remote, run_id) + "/apply.patch";
    if (auto written = remote->write_file(file, patch); !written)
      return std::unexpected(run_refusal("PATCH_NOT_WRITTEN", written.error(), 502));
    return file;
  }
  fs::path local = local_run_folder(data_folder, run_id) / "apply.patch";
  std::error_code error;
  // The error is not looked at here: without the folder the stream does not open, and the check
  // after the close reports that.
  fs::create_directories(local.parent_path(), error);
  std::ofstream out(local, std::ios::binary | std::ios::trunc);
  out << patch;
  out.close();
  // Tested after the close, which flushes, so a full disk that shows only at the flush is caught
  // as well as a failed open.
  if (!out)
    return std::unexpected(run_refusal("PATCH_NOT_WRITTEN", "Cannot write " + local.string() + ".", 500));
  return local.string();
}

void remove_apply_patch(const std::optional<RemoteAccess>& remote, const std::string& file) {
  if (remote) {
    (void)remote->run({"rm", "-f", "--", file}, std::chrono::seconds(30));
  } else {
    std::error_code error;
    // With the error code overload a failed removal does not throw, and a file already gone is no
    // error.
    fs::remove(file, error);
  }
}

}  // namespace kestrune::sidecar
