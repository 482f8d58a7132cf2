/*
 * Lists, reads, searches and changes the files of a project folder, and reports failures of reads
 * and changes as a FileError with a kind and a sentence. Listing and searching walk down from the
 * resolved root, while reads end in read_limited, which checks type and size on the open
 * descriptor. The functions that act on a relative path first have project_path judge it, then
 * hand the same relative string to a HeldFolder, so the resolved path serves for checks and not
 * for opening. No state outlives a call; the tree's budget and the search's hits are passed down
 * by reference.
 */
#include "sidecar/files/project_files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "sidecar/files/confined_path.h"
#include "sidecar/files/held_folder.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

FileError file_error(FileTrouble trouble, std::string message) { return {trouble, std::move(message)}; }

// For a link that is kept, `directory` and `size` describe what it leads to, and `link` alone
// tells it from the real thing. A folder's size stays 0.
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
    // Skips only this entry: the increment that follows sets `error` anew, so the loop ends only
    // when moving on fails.
    if (error) continue;
    fs::path real = it->path();
    if (fs::is_symlink(status)) {
      // `prefix` is the folder's project-relative path with its "/", so "src/" and "lib" are
      // judged as "src/lib". A link that is refused is left out without a word.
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
      // A file whose size cannot be read is still listed, with size 0.
      if (error) entry.size = 0;
    } else {
      // Pipes, sockets and devices are neither folder nor file and are not shown.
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

// Builds one level and, through itself, those below. `budget` is one count for the whole tree,
// spent depth first: with 3 left, a folder "a" of two files takes all three, and its sibling "b"
// is cut. `depth` counts the levels still to build, this one included.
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
      // A folder at the last level, or one reached by a link, gets no "children" at all, while an
      // empty folder that was opened gets an empty array. Not walking into links also keeps a link
      // to a parent folder from repeating the tree.
      if (depth > 1 && !entry.link)
        item["children"] =
            tree_level(root, folder / entry.name, prefix + entry.name + "/", depth - 1, budget);
    } else {
      std::size_t dot = entry.name.rfind('.');
      // Needs text on both sides of the last dot: "a.tar.gz" gives "gz", while ".env" and "notes."
      // give no extension.
      if (dot != std::string::npos && dot > 0 && dot + 1 < entry.name.size())
        item["extension"] = entry.name.substr(dot + 1);
      item["size"] = entry.size;
    }
    level.push_back(std::move(item));
  }
  return level;
}

// Reads from the descriptor's present offset, so it expects a freshly opened file. Type and size
// are asked of the descriptor and not of a path, so they belong to the very file that is read. The
// descriptor stays the caller's to close.
FileResult<std::string> read_limited(int fd, std::uintmax_t largest) {
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    return std::unexpected(file_error(FileTrouble::failed, "Cannot read the file."));
  if (!S_ISREG(status.st_mode))
    return std::unexpected(file_error(FileTrouble::refused, "That path is not a file."));
  auto size = static_cast<std::uintmax_t>(status.st_size);
  if (size > largest)
    return std::unexpected(file_error(
        FileTrouble::too_large,
        "The file is larger than " + std::to_string(largest / (1024 * 1024)) + " MiB and is not opened."));
  std::string bytes;
  // One byte more than its size shows whether it grew since its size was read.
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  // A read may return less than was asked for, so it is repeated until the buffer is full or the
  // file ends.
  while (filled < bytes.size()) {
    ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(file_error(FileTrouble::failed, "Cannot read the file."));
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  // A file that shrank meanwhile ends early and is returned at its shorter length. One that grew
  // fills the extra byte: with a size of 10 the buffer holds 11, and an eleventh byte read means
  // failure.
  bytes.resize(filled);
  if (bytes.size() > size)
    return std::unexpected(file_error(FileTrouble::failed, "The file changed while it was read; try again."));
  return bytes;
}

// Eight random bytes become 16 hex digits; the array has a 17th place for the NUL that
// sodium_bin2hex writes.
std::string random_suffix() {
  std::array<unsigned char, 8> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, bytes.size() * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data());
}

FileResult<std::string> read_limited(const fs::path& file, std::uintmax_t largest) {
  // Opening a pipe that nobody writes to would wait without O_NONBLOCK. It opens at once instead,
  // and the check for a regular file then refuses it.
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    // ENOTDIR means that a part before the last is no folder, so nothing can exist at the path.
    if (errno == ENOENT || errno == ENOTDIR)
      return std::unexpected(file_error(FileTrouble::missing, "File not found."));
    return std::unexpected(file_error(FileTrouble::failed, "Cannot read the file."));
  }
  return read_limited(fd.get(), largest);
}

// NUL is valid UTF-8, so it needs its own test to count as a sign of binary content.
bool is_text(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos && is_utf8(bytes); }

// The cast matters: std::tolower is undefined for a negative char, which bytes of 0x80 and above
// can be.
char lower_cased_name(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Adds hits to the shared `hits` until it holds `limit`, which is checked before each entry and
// each line, so the whole recursion stops soon after the last hit.
void search_folder(const fs::path& root, const fs::path& folder, const std::string& prefix,
                   std::string_view query, std::size_t limit, std::vector<SearchHit>& hits) {
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name == ".git") continue;
    // Asks about the entry itself, so a link is neither folder nor regular file here and drops
    // out. The walk therefore cannot run in circles.
    fs::file_status status = it->symlink_status(error);
    if (error) continue;
    if (fs::is_directory(status))
      entries.emplace_back(std::move(name), true);
    else if (fs::is_regular_file(status))
      entries.emplace_back(std::move(name), false);
  }
  // Folders and files are sorted together by name, so which hits come before the limit does not
  // hang on the order the file system lists them in.
  std::ranges::sort(entries);
  for (const auto& [name, is_folder] : entries) {
    if (hits.size() >= limit) return;
    if (is_folder) {
      search_folder(root, folder / name, prefix + name + "/", query, limit, hits);
      continue;
    }
    auto bytes = read_limited(folder / name, largest_text_file);
    // A file that cannot be read, is too large or is not text is passed over; the search itself
    // never reports an error.
    if (!bytes || !is_text(*bytes)) continue;
    std::string_view text = *bytes;
    std::int64_t number = 0;
    // Lines are split at line feeds and numbered from 1. `start` may equal the size, which is the
    // empty line after a final line feed; it is looked at once and the break below ends the loop.
    for (std::size_t start = 0; start <= text.size() && hits.size() < limit;) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      ++number;
      auto found = std::ranges::search(
          line, query, [](char a, char b) { return lower_cased_name(a) == lower_cased_name(b); });
      // A line gives one hit however often the query occurs in it. As lines are cut at line feeds,
      // a query holding one finds nothing.
      if (!found.empty()) {
        // Taken off only after the comparison, so the hit's text is clean for files with CRLF line
        // ends while the query was matched against the full line.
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
  // Depth is forced into range, so 0 gives one level and 50 gives ten. The root is passed
  // resolved, and a root that cannot be resolved has given an empty array above.
  return tree_level(real_root, real_root, "", std::clamp(depth, 1, deepest_tree), budget);
}

// Does no confinement of its own and follows links, so the caller must have judged `file` already,
// as machine_path_listing does.
FileResult<std::string> read_text_file(const fs::path& file) {
  auto bytes = read_limited(file, largest_text_file);
  if (!bytes) return bytes;
  if (!is_text(*bytes))
    return std::unexpected(file_error(FileTrouble::binary, "The file is not UTF-8 text and is not opened."));
  return bytes;
}

// Turns a refusal of confined_path into a FileError and keeps its sentence. Success does not mean
// that the path exists.
FileResult<fs::path> project_path(const fs::path& root, std::string_view relative) {
  auto confined = confined_path(root, relative);
  if (!confined) return std::unexpected(file_error(FileTrouble::refused, confined.error()));
  return *confined;
}

FileResult<std::string> read_project_file(const fs::path& root, std::string_view relative,
                                          std::uintmax_t largest) {
  auto checked = project_path(root, relative);
  if (!checked) return std::unexpected(checked.error());
  auto held = HeldFolder::open(root);
  if (!held) return std::unexpected(file_error(FileTrouble::missing, held.error()));
  // Non-blocking, so that a pipe put in the file's place cannot hold the request.
  auto file = held->open_below(relative, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!file) {
    if (file.error() == ENOENT || file.error() == ENOTDIR)
      return std::unexpected(file_error(FileTrouble::missing, "File not found."));
    return std::unexpected(file_error(FileTrouble::refused, "Cannot open " + std::string(relative) + ": " +
                                                                HeldFolder::reason(file.error()) + "."));
  }
  return read_limited(file->get(), largest);
}

FileResult<std::string> read_project_text(const fs::path& root, std::string_view relative) {
  auto bytes = read_project_file(root, relative, largest_text_file);
  // Only a successful read is tested; an earlier error is returned as it came.
  if (bytes && !is_text(*bytes))
    return std::unexpected(file_error(FileTrouble::binary, "The file is not UTF-8 text and is not opened."));
  return bytes;
}

FileResult<void> write_project_file(const fs::path& root, std::string_view relative,
                                    std::string_view content) {
  auto checked = project_path(root, relative);
  if (!checked) return std::unexpected(checked.error());
  auto held = HeldFolder::open(root);
  if (!held) return std::unexpected(file_error(FileTrouble::failed, held.error()));
  // Makes the missing folders, so they may remain even when a later step fails.
  auto place = held->place_of(relative, true);
  if (!place) return std::unexpected(file_error(FileTrouble::failed, place.error()));
  const int folder = place->folder.get();
  struct stat existing {};
  // Looks at the name itself: a link standing there is not a folder here, even if it leads to one,
  // and the final rename replaces the link.
  bool exists = ::fstatat(folder, place->name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(existing.st_mode))
    return std::unexpected(file_error(FileTrouble::conflict, "That path is a folder."));

  // The text goes into a new file beside the old one, which then takes the name in one step:
  // nothing is written through a link, and a reader never sees half a file.
  std::string temporary = "." + place->name + ".kestrune-" + random_suffix();
  // O_EXCL makes the call fail if the temporary name is taken, so no other file is overwritten. An
  // old regular file passes on its permission bits; otherwise 0666 applies, less the umask.
  platform::UniqueFd out(::openat(folder, temporary.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  exists && S_ISREG(existing.st_mode) ? existing.st_mode & 07777 : 0666));
  if (!out.valid()) return std::unexpected(file_error(FileTrouble::failed, "Cannot write the file."));
  bool written = true;
  // write may take only part of the text; what it took is cut off the front and the rest is tried
  // again. Empty content skips the loop and leaves an empty file.
  for (std::string_view rest = content; written && !rest.empty();) {
    ssize_t count = ::write(out.get(), rest.data(), rest.size());
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) rest.remove_prefix(static_cast<std::size_t>(count));
  }
  // The umask also trimmed the mode given to openat. With a umask of 022 an old 0664 file would
  // come back as 0644, and this restores 0664.
  if (written && exists && S_ISREG(existing.st_mode)) (void)::fchmod(out.get(), existing.st_mode & 07777);
  out.reset();
  // Renaming within one folder replaces the old file in a single step. If writing or renaming
  // failed, the old file is untouched and the temporary one is removed.
  if (!written || ::renameat(folder, temporary.c_str(), folder, place->name.c_str()) != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return std::unexpected(file_error(FileTrouble::failed, "Cannot write the file."));
  }
  return {};
}

FileResult<void> rename_project_path(const fs::path& root, std::string_view from, std::string_view to) {
  auto source = project_path(root, from);
  if (!source) return std::unexpected(source.error());
  auto target = project_path(root, to);
  if (!target) return std::unexpected(target.error());
  auto [source_end, target_end] =
      std::mismatch(source->begin(), source->end(), target->begin(), target->end());
  // The whole source path is the start of the target's, as with "a" to "a/b"; a path renamed to
  // itself ends here too. This comes before place_of, which would otherwise make folders inside
  // the source.
  if (source_end == source->end())
    return std::unexpected(file_error(FileTrouble::refused, "A folder cannot move into itself."));
  auto held = HeldFolder::open(root);
  if (!held) return std::unexpected(file_error(FileTrouble::failed, held.error()));
  // The source is looked up before the target's folders are made, so a missing source leaves no
  // new folders behind.
  auto from_place = held->place_of(from, false);
  struct stat status {};
  if (!from_place ||
      ::fstatat(from_place->folder.get(), from_place->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(file_error(FileTrouble::missing, "File not found."));
  auto to_place = held->place_of(to, true);
  if (!to_place) return std::unexpected(file_error(FileTrouble::failed, "Cannot make the target's folder."));
  // The kernel refuses a target that exists, whatever was made there since it was looked at.
  if (::renameat2(from_place->folder.get(), from_place->name.c_str(), to_place->folder.get(),
                  to_place->name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST)
      return std::unexpected(
          file_error(FileTrouble::conflict, "Something named " + std::string(to) + " exists already."));
    // The kernel makes its own test at the moment of the move, which covers folders that changed
    // since the comparison above.
    if (errno == EINVAL)
      return std::unexpected(file_error(FileTrouble::refused, "A folder cannot move into itself."));
    return std::unexpected(
        file_error(FileTrouble::failed, "Cannot rename: " + std::string(std::strerror(errno)) + "."));
  }
  return {};
}

FileResult<void> delete_project_path(const fs::path& root, std::string_view relative) {
  auto path = project_path(root, relative);
  if (!path) return std::unexpected(path.error());
  auto held = HeldFolder::open(root);
  if (!held) return std::unexpected(file_error(FileTrouble::failed, held.error()));
  auto place = held->place_of(relative, false);
  struct stat status {};
  // A missing parent folder and a missing last part get the same answer. The status is that of the
  // name itself, so a link to a folder is removed as a link, without AT_REMOVEDIR.
  if (!place || ::fstatat(place->folder.get(), place->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(file_error(FileTrouble::missing, "File not found."));
  // A link goes itself, never what it leads to; a folder only when it is empty.
  if (::unlinkat(place->folder.get(), place->name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    // Systems may report a folder that is not empty with either of these two values.
    if (errno == ENOTEMPTY || errno == EEXIST)
      return std::unexpected(file_error(FileTrouble::conflict, "Only an empty folder can be deleted."));
    return std::unexpected(
        file_error(FileTrouble::failed, "Cannot delete: " + std::string(std::strerror(errno)) + "."));
  }
  return {};
}

std::vector<SearchHit> search_files(const fs::path& root, std::string_view query, std::size_t limit) {
  std::vector<SearchHit> hits;
  std::error_code error;
  fs::path real_root = fs::canonical(root, error);
  // An empty query finds nothing rather than every line.
  if (error || query.empty()) return hits;
  search_folder(real_root, real_root, "", query, limit, hits);
  return hits;
}

// Checks each sequence in three steps: the lead byte gives the length, the following bytes must be
// continuations, and the decoded code must be one that this length may carry. For e2 82 ac the
// code grows from 0x2 to 0x82 to 0x20ac. Empty text is valid.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (byte < 0x80) {
      ++i;
      // Two-byte leads start at c2, because c0 and c1 could only spell codes below 0x80 in a
      // longer form than needed.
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
    // `i + extra` is the index of the sequence's last byte, so text cut off inside a character is
    // refused before anything is read past the end.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // Refuses codes that fit a shorter form (e0 80 80 gives 0), the surrogates (ed a0 80 gives
    // 0xd800) and codes above the Unicode range (f4 90 80 80 gives 0x110000). Two-byte codes need
    // no test, since their lead bytes already rule these out.
    if ((extra == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10ffff)))
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace kestrune::sidecar
