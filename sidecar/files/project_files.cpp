#include "sidecar/files/project_files.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "sidecar/files/confined_path.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

FileError file_error(FileTrouble trouble, std::string message) { return {trouble, std::move(message)}; }

struct Entry {
  std::string name;
  bool directory = false;
  bool link = false;
  std::uintmax_t size = 0;
};

// One folder's entries, folders first and then by name. A link is kept only when it leads to
// something inside the project, and is never walked into.
std::vector<Entry> folder_entries(const fs::path& root, const fs::path& folder, const std::string& prefix) {
  std::vector<Entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    Entry entry{it->path().filename().string()};
    if (entry.name == ".git") continue;
    fs::file_status status = it->symlink_status(error);
    if (error) continue;
    fs::path real = it->path();
    if (fs::is_symlink(status)) {
      auto confined = confined_path(root, prefix + entry.name);
      if (!confined) continue;
      real = *confined;
      status = fs::status(real, error);
      if (error) continue;
      entry.link = true;
    }
    if (fs::is_directory(status)) {
      entry.directory = true;
    } else if (fs::is_regular_file(status)) {
      entry.size = fs::file_size(real, error);
      if (error) entry.size = 0;
    } else {
      continue;
    }
    entries.push_back(std::move(entry));
  }
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
    if (a.directory != b.directory) return a.directory;
    return a.name < b.name;
  });
  return entries;
}

nlohmann::json tree_level(const fs::path& root, const fs::path& folder, const std::string& prefix, int depth,
                          std::size_t& budget) {
  nlohmann::json level = nlohmann::json::array();
  for (const Entry& entry : folder_entries(root, folder, prefix)) {
    if (budget == 0) break;
    --budget;
    nlohmann::json item = {{"name", entry.name},
                           {"path", prefix + entry.name},
                           {"type", entry.directory ? "directory" : "file"}};
    if (entry.directory) {
      if (depth > 1 && !entry.link)
        item["children"] =
            tree_level(root, folder / entry.name, prefix + entry.name + "/", depth - 1, budget);
    } else {
      std::size_t dot = entry.name.rfind('.');
      if (dot != std::string::npos && dot > 0 && dot + 1 < entry.name.size())
        item["extension"] = entry.name.substr(dot + 1);
      item["size"] = entry.size;
    }
    level.push_back(std::move(item));
  }
  return level;
}

FileResult<std::string> read_limited(const fs::path& file, std::uintmax_t largest) {
  std::error_code error;
  fs::file_status status = fs::status(file, error);
  if (error || !fs::exists(status))
    return std::unexpected(file_error(FileTrouble::missing, "File not found."));
  if (!fs::is_regular_file(status))
    return std::unexpected(file_error(FileTrouble::refused, "That path is not a file."));
  std::uintmax_t size = fs::file_size(file, error);
  if (error) return std::unexpected(file_error(FileTrouble::failed, "Cannot read the file."));
  if (size > largest)
    return std::unexpected(file_error(
        FileTrouble::too_large,
        "The file is larger than " + std::to_string(largest / (1024 * 1024)) + " MiB and is not opened."));
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  // One byte more than its size shows whether it grew since its size was read.
  bytes.resize(static_cast<std::size_t>(size) + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::unexpected(file_error(FileTrouble::failed, "Cannot read the file."));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > size)
    return std::unexpected(file_error(FileTrouble::failed, "The file changed while it was read; try again."));
  return bytes;
}

bool is_text(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos && is_utf8(bytes); }

char lower_cased_name(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

void search_folder(const fs::path& root, const fs::path& folder, const std::string& prefix,
                   std::string_view query, std::size_t limit, std::vector<SearchHit>& hits) {
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name == ".git") continue;
    fs::file_status status = it->symlink_status(error);
    if (error) continue;
    if (fs::is_directory(status))
      entries.emplace_back(std::move(name), true);
    else if (fs::is_regular_file(status))
      entries.emplace_back(std::move(name), false);
  }
  std::ranges::sort(entries);
  for (const auto& [name, is_folder] : entries) {
    if (hits.size() >= limit) return;
    if (is_folder) {
      search_folder(root, folder / name, prefix + name + "/", query, limit, hits);
      continue;
    }
    auto bytes = read_limited(folder / name, largest_text_file);
    if (!bytes || !is_text(*bytes)) continue;
    std::string_view text = *bytes;
    std::int64_t number = 0;
    for (std::size_t start = 0; start <= text.size() && hits.size() < limit;) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      ++number;
      auto found = std::ranges::search(line, query, [](char a, char b) { return lower_cased_name(a) == lower_cased_name(b); });
      if (!found.empty()) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        hits.push_back({prefix + name, number, std::string(line)});
      }
      if (end == text.size()) break;
      start = end + 1;
    }
  }
}

}  // namespace

nlohmann::json file_tree(const fs::path& root, int depth) {
  std::size_t budget = largest_tree;
  std::error_code error;
  fs::path real_root = fs::canonical(root, error);
  if (error) return nlohmann::json::array();
  return tree_level(real_root, real_root, "", std::clamp(depth, 1, deepest_tree), budget);
}

FileResult<std::string> read_text_file(const fs::path& file) {
  auto bytes = read_limited(file, largest_text_file);
  if (!bytes) return bytes;
  if (!is_text(*bytes))
    return std::unexpected(file_error(FileTrouble::binary, "The file is not UTF-8 text and is not opened."));
  return bytes;
}

FileResult<std::string> read_file_bytes(const fs::path& file, std::uintmax_t largest) {
  return read_limited(file, largest);
}

FileResult<fs::path> project_path(const fs::path& root, std::string_view relative) {
  auto confined = confined_path(root, relative);
  if (!confined) return std::unexpected(file_error(FileTrouble::refused, confined.error()));
  return *confined;
}

FileResult<void> write_project_file(const fs::path& root, std::string_view relative,
                                    std::string_view content) {
  auto file = project_path(root, relative);
  if (!file) return std::unexpected(file.error());
  std::error_code error;
  if (fs::is_directory(*file, error))
    return std::unexpected(file_error(FileTrouble::conflict, "That path is a folder."));
  fs::create_directories(file->parent_path(), error);
  if (error) return std::unexpected(file_error(FileTrouble::failed, "Cannot make the file's folder."));
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) return std::unexpected(file_error(FileTrouble::failed, "Cannot write the file."));
  return {};
}

FileResult<void> rename_project_path(const fs::path& root, std::string_view from, std::string_view to) {
  auto source = project_path(root, from);
  if (!source) return std::unexpected(source.error());
  auto target = project_path(root, to);
  if (!target) return std::unexpected(target.error());
  std::error_code error;
  if (!fs::exists(fs::symlink_status(*source, error)))
    return std::unexpected(file_error(FileTrouble::missing, "File not found."));
  if (fs::exists(fs::symlink_status(*target, error)))
    return std::unexpected(
        file_error(FileTrouble::conflict, "Something named " + std::string(to) + " exists already."));
  auto [source_end, target_end] =
      std::mismatch(source->begin(), source->end(), target->begin(), target->end());
  if (source_end == source->end())
    return std::unexpected(file_error(FileTrouble::refused, "A folder cannot move into itself."));
  fs::create_directories(target->parent_path(), error);
  if (error) return std::unexpected(file_error(FileTrouble::failed, "Cannot make the target's folder."));
  fs::rename(*source, *target, error);
  if (error)
    return std::unexpected(file_error(FileTrouble::failed, "Cannot rename: " + error.message() + "."));
  return {};
}

FileResult<void> delete_project_path(const fs::path& root, std::string_view relative) {
  auto path = project_path(root, relative);
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  fs::file_status status = fs::symlink_status(*path, error);
  if (!fs::exists(status)) return std::unexpected(file_error(FileTrouble::missing, "File not found."));
  if (fs::is_directory(status) && !fs::is_empty(*path, error))
    return std::unexpected(file_error(FileTrouble::conflict, "Only an empty folder can be deleted."));
  // remove() takes a file or an empty folder only, whatever is made in the meantime.
  if (!fs::remove(*path, error) || error)
    return std::unexpected(file_error(FileTrouble::failed, "Cannot delete: " + error.message() + "."));
  return {};
}

std::vector<SearchHit> search_files(const fs::path& root, std::string_view query, std::size_t limit) {
  std::vector<SearchHit> hits;
  std::error_code error;
  fs::path real_root = fs::canonical(root, error);
  if (error || query.empty()) return hits;
  search_folder(real_root, real_root, "", query, limit, hits);
  return hits;
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if (byte >= 0xc2 && byte <= 0xdf) {
      extra = 1;
      code = byte & 0x1f;
    } else if (byte >= 0xe0 && byte <= 0xef) {
      extra = 2;
      code = byte & 0x0f;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
      extra = 3;
      code = byte & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10ffff)))
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace kestrune::sidecar
