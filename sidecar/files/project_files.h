// Reading and changing a project's files: its tree, one file's text, writes, renames, deletes
// and a literal search. Every path a caller names goes through confined_path first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestrune::sidecar {

inline constexpr int deepest_tree = 10;
inline constexpr std::size_t largest_tree = 10'000;
inline constexpr std::uintmax_t largest_text_file = 5 * 1024 * 1024;
inline constexpr std::size_t most_search_hits = 100;

enum class FileTrouble {
  refused,    // the path or the request is not acceptable
  missing,    // nothing there
  conflict,   // the target exists, or a folder is not empty
  too_large,  // above largest_text_file
  binary,     // not UTF-8 text
  failed,     // the file system said no
};

struct FileError {
  FileTrouble trouble;
  std::string message;
};

template <typename T>
using FileResult = std::expected<T, FileError>;

// The entries of `root` down to `depth` levels, folders first, then by name; ".git" left out and
// at most largest_tree entries in all. Links are listed but not followed, so a link cannot pull
// in a folder from outside.
nlohmann::json file_tree(const std::filesystem::path& root, int depth);

// A file's whole text when it is UTF-8 of at most largest_text_file bytes.
FileResult<std::string> read_text_file(const std::filesystem::path& file);

// The project-relative `relative` path under `root`, checked and resolved.
FileResult<std::filesystem::path> project_path(const std::filesystem::path& root, std::string_view relative);

// The bytes of the project-relative file, at most `largest` of them. This and the changes below
// check the path, then act on it from a descriptor of the held project folder, so nothing swapped
// in after the check leads outside.
FileResult<std::string> read_project_file(const std::filesystem::path& root, std::string_view relative,
                                          std::uintmax_t largest);
// Its whole text when it is UTF-8 of at most largest_text_file bytes.
FileResult<std::string> read_project_text(const std::filesystem::path& root, std::string_view relative);
// Writes the whole text, making missing folders (each checked to stay inside).
FileResult<void> write_project_file(const std::filesystem::path& root, std::string_view relative,
                                    std::string_view content);
// Moves a file or folder to another project-relative path; a target that exists is refused.
FileResult<void> rename_project_path(const std::filesystem::path& root, std::string_view from,
                                     std::string_view to);
// Deletes a file, or a folder only when it is empty.
FileResult<void> delete_project_path(const std::filesystem::path& root, std::string_view relative);

struct SearchHit {
  std::string path;
  std::int64_t line = 0;
  std::string text;
};

// Lines holding `query` literally, letters compared without case (ASCII), in the files under
// `root`; ".git", links, binary files and files above largest_text_file skipped; stops at `limit`.
std::vector<SearchHit> search_files(const std::filesystem::path& root, std::string_view query,
                                    std::size_t limit);

bool is_utf8(std::string_view text);

}  // namespace kestrune::sidecar
