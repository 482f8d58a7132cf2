/*
 * Cuts one file's section out of a patch in a single pass and numbers its lines. file_hunks skips
 * ahead until names_file accepts a section header, reads up to the next section, and takes each
 * hunk's starting numbers from hunk_start. Past the line limit it only counts, then closes with a
 * note.
 */
#include "sidecar/review/unified_diff.h"

#include <charconv>
#include <string>

namespace kestrune::sidecar {

namespace {

// The start of the side after `sign` ('-' or '+') in "@@ -a,b +c,d @@".
std::int64_t hunk_start(std::string_view header, char sign) {
  // In "@@ -10,7 +12,9 @@" the sign '-' gives at = 2, so the digits begin at 4; from_chars stops
  // at the comma with 10. Without digits start stays 1.
  std::size_t at = header.find(std::string(" ") + sign);
  if (at == std::string_view::npos) return 1;
  std::int64_t start = 1;
  std::from_chars(header.data() + at + 2, header.data() + header.size(), start);
  return start;
}

bool names_file(std::string_view line, std::string_view path) {
  // "diff --git a/<path> b/<path>": the new name, or the old one for a deletion.
  std::string new_name = " b/" + std::string(path);
  std::string old_name = "diff --git a/" + std::string(path) + " ";
  return line.ends_with(new_name) || line.starts_with(old_name);
}

}  // namespace

nlohmann::json file_hunks(std::string_view patch, std::string_view path, std::size_t most_lines) {
  nlohmann::json hunks = nlohmann::json::array();
  bool in_file = false;
  std::size_t shown = 0, left_out = 0;
  std::int64_t old_line = 0, new_line = 0;
  std::string_view rest = patch;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.starts_with("diff --git ")) {
      if (in_file) break;
      in_file = names_file(line, path);
      continue;
    }
    if (!in_file) continue;
    if (line.starts_with("@@")) {
      if (shown >= most_lines) {
        // A hunk header past the limit counts as a line left out.
        ++left_out;
        continue;
      }
      old_line = hunk_start(line, '-');
      new_line = hunk_start(line, '+');
      hunks.push_back({{"header", line}, {"lines", nlohmann::json::array()}});
      continue;
    }
    // Headers are recognised by coming before the first hunk; inside one, "--- x" is the deletion
    // of "-- x".
    if (hunks.empty() || line.starts_with("\\")) continue;  // file headers; "\ No newline at end of file"
    if (shown >= most_lines) {
      ++left_out;
      continue;
    }
    ++shown;
    // substr(1) drops the marker but would throw on an empty line, which is kept as blank context.
    nlohmann::json entry = {{"content", line.empty() ? std::string_view() : line.substr(1)}};
    if (line.starts_with('+')) {
      entry["type"] = "addition";
      entry["newLineNumber"] = new_line++;
    } else if (line.starts_with('-')) {
      entry["type"] = "deletion";
      entry["oldLineNumber"] = old_line++;
    } else {
      entry["type"] = "context";
      entry["oldLineNumber"] = old_line++;
      entry["newLineNumber"] = new_line++;
    }
    hunks.back()["lines"].push_back(std::move(entry));
  }
  if (left_out > 0)
    hunks.back()["lines"].push_back(
        {{"type", "note"},
         {"content", "The diff is cut here: " + std::to_string(left_out) + " more lines are not shown."}});
  return hunks;
}

}  // namespace kestrune::sidecar
