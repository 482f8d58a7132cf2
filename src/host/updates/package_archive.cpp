/*
 * Writes the entries of a compressed tar archive below a folder, refusing names and links that
 * could reach outside it. unpack_tar_gz walks the headers in archive order and passes each entry
 * to an Unpacker, which splits the path, opens the parent folder and creates the entry there.
 * Parents are opened one name at a time relative to an open descriptor, so a link unpacked earlier
 * cannot redirect a later entry. The first refusal ends the work and leaves what was already
 * written in place.
 */
#include "host/updates/package_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace kestrune::host {
namespace {

using platform::UniqueFd;

// Lets unique_ptr free the reader on each way out of unpack_tar_gz.
struct ArchiveDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

std::string system_error() { return std::strerror(errno); }

std::string archive_problem(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? text : "unknown archive error";
}

// Drops empty parts and ".", so "./a//b/" gives "a" and "b". ".." is kept, since the callers judge
// it differently.
std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

// The entry's names below the folder; refused when the path is absolute or climbs with "..".
Result<std::vector<std::string>> names_of(const char* path) {
  // "./" passes and gives an empty list, which callers must handle before taking the last name.
  // "a/../b" is refused although it would end inside the folder.
  if (path == nullptr || *path == '\0') return failure("the package holds an entry without a name");
  if (*path == '/') return failure("the package holds an absolute path: " + std::string(path));
  std::vector<std::string> names;
  for (const auto part : parts_of(path)) {
    if (part == "..") return failure("the package holds a path with \"..\": " + std::string(path));
    names.emplace_back(part);
  }
  return names;
}

// A link may climb no higher than the folder, and only before its first name. Every folder on the
// way to the link is a real folder (paths through links are refused), so each link then resolves
// inside the folder, whichever other links its target passes through.
bool link_target_stays_inside(const char* target, std::size_t folders_above_link) {
  // For a link at "a/b/link" two folders lie above it: "../../c" passes, "../../../c" climbs too
  // high, and "x/../y" is refused because x may itself be a link, whose parent is elsewhere.
  if (target == nullptr || *target == '\0' || *target == '/') return false;
  std::size_t climbs = 0;
  bool named = false;
  for (const auto part : parts_of(target)) {
    if (part != "..") {
      named = true;
    } else if (named || ++climbs > folders_above_link) {
      return false;
    }
  }
  return true;
}

// Opens the folder at the names below the top folder without following a link on the way.
Result<UniqueFd> open_folder(int top, std::span<const std::string> names, bool create_missing,
                             const char* path) {
  // Works on a duplicate, so the caller's descriptor is untouched. With no names the duplicate
  // itself is the result.
  UniqueFd current(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return failure("cannot open the new folder: " + system_error());
  for (const auto& name : names) {
    // EEXIST also comes when a file or link has the name; the open below sorts those out.
    if (create_missing && ::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
      return failure("cannot create a folder for " + std::string(path) + ": " + system_error());
    }
    // O_NOFOLLOW guards just the last name of a path. Opening one name per call makes each name
    // the last one.
    UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      if (errno == ELOOP || errno == ENOTDIR) {
        return failure("the package holds a path through a link or a file: " + std::string(path));
      }
      return failure("cannot open the folder of " + std::string(path) + ": " + system_error());
    }
    current = std::move(next);
  }
  return current;
}

// Reads errno when "done" is false, so it must be called straight after the system call it reports
// on.
Result<void> created(bool done, const char* path) {
  if (done) return {};
  if (errno == EEXIST) return failure("the package holds " + std::string(path) + " twice");
  return failure("cannot write " + std::string(path) + ": " + system_error());
}

// Serves one archive. The reader must stand at the header of the entry passed to unpack, because
// the file's data is read from that same reader.
class Unpacker {
 public:
  Unpacker(archive* reader, int top) : reader_(reader), top_(top) {}

  Result<void> unpack(archive_entry* entry) {
    const char* path = archive_entry_pathname(entry);
    auto names = names_of(path);
    if (!names) return failure(names.error());
    const mode_t type = archive_entry_filetype(entry);
    if (names->empty()) {
      // The archive's own top folder ("./"): the new folder stands for it.
      if (type == AE_IFDIR && archive_entry_hardlink(entry) == nullptr) return {};
      return failure("the package holds an entry without a name");
    }
    // For "a/b/c" this takes "c" and leaves "a" and "b" as the parent folders, which are created
    // when the archive has not listed them.
    const std::string name = names->back();
    names->pop_back();
    auto parent = open_folder(top_, *names, true, path);
    if (!parent) return failure(parent.error());
    const mode_t permissions = archive_entry_perm(entry) & 0777;

    // A hard link is known by its target and not by its entry type, so this test has to come
    // before the switch.
    if (const char* target = archive_entry_hardlink(entry))
      return hard_link(parent->get(), name, target, path);
    switch (type) {
      case AE_IFREG:
        return regular_file(parent->get(), name, permissions, path);
      case AE_IFDIR:
        return folder(parent->get(), name, permissions, path);
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        // The last name was removed above, so the size is the number of folders above the link: 2
        // for "a/b/link".
        if (!link_target_stays_inside(target, names->size())) {
          return failure("the package holds a link that leads out of its folder: " + std::string(path));
        }
        return created(::symlinkat(target, parent->get(), name.c_str()) == 0, path);
      }
      default:
        return failure("the package holds a device, pipe or socket: " + std::string(path));
    }
  }

 private:
  Result<void> regular_file(int parent, const std::string& name, mode_t permissions, const char* path) {
    // O_EXCL refuses a name that exists in whatever form, a link included, so nothing unpacked
    // earlier is overwritten. The file stays at 0600 until its content is complete.
    UniqueFd file(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (auto opened = created(file.valid(), path); !opened) return opened;
    buffer_.resize(64 * 1024);
    la_ssize_t got = 0;
    while ((got = archive_read_data(reader_, buffer_.data(), buffer_.size())) > 0) {
      // write may take less than it was given: if 40000 of 65536 bytes go out, the next turn
      // writes the other 25536.
      for (la_ssize_t written = 0; written < got;) {
        const ssize_t step =
            ::write(file.get(), buffer_.data() + written, static_cast<std::size_t>(got - written));
        if (step < 0 && errno == EINTR) continue;
        if (step < 0) return failure("cannot write " + std::string(path) + ": " + system_error());
        written += step;
      }
    }
    // The read loop ends on 0 at the end of the data and on a negative value for an error.
    if (got < 0) return failure("the package is damaged: " + archive_problem(reader_));
    // Set through the open descriptor, so the process's umask does not narrow it and a read-only
    // file could still be filled.
    if (::fchmod(file.get(), permissions) != 0)
      return failure("cannot write " + std::string(path) + ": " + system_error());
    return {};
  }

  Result<void> folder(int parent, const std::string& name, mode_t permissions, const char* path) {
    // A folder entry that comes again is accepted, and its mode replaces the earlier one.
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return created(false, path);
    // A folder made earlier for the entries inside it is fine; anything else under that name is not.
    UniqueFd opened(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) return failure("the package holds " + std::string(path) + " twice");
    // The owner keeps the right to write, or the entries inside could not be unpacked.
    if (::fchmod(opened.get(), permissions | 0700) != 0) {
      return failure("cannot write " + std::string(path) + ": " + system_error());
    }
    return {};
  }

  // The target is looked up from the top folder, not from the link's own folder. It must have been
  // unpacked before the link, as missing folders are not created for it.
  Result<void> hard_link(int parent, const std::string& name, const char* target, const char* path) {
    auto target_names = names_of(target);
    if (!target_names) return failure(target_names.error());
    if (target_names->empty())
      return failure("the package holds a hard link to its folder: " + std::string(path));
    const std::string target_name = target_names->back();
    target_names->pop_back();
    auto target_parent = open_folder(top_, *target_names, false, target);
    if (!target_parent) return failure(target_parent.error());
    // A link to a symbolic link would move that link to another depth, where its target may lead out.
    struct stat target_status {};
    if (::fstatat(target_parent->get(), target_name.c_str(), &target_status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(target_status.st_mode)) {
      return failure("the package holds a hard link to something other than one of its files: " +
                     std::string(path));
    }
    return created(::linkat(target_parent->get(), target_name.c_str(), parent, name.c_str(), 0) == 0, path);
  }

  // The reader and the top descriptor are borrowed and must outlive the Unpacker.
  archive* reader_;
  int top_;
  // Kept between files so that its 64 KiB are allocated once.
  std::vector<char> buffer_;
};

}  // namespace

Result<void> unpack_tar_gz(std::string_view archive_bytes, const std::filesystem::path& folder) {
  const UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top.valid()) return failure("cannot open the new folder " + folder.string() + ": " + system_error());
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) return failure("cannot read the package");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // libarchive reads from the given bytes without copying them, so they must stay valid until the
  // reader is freed.
  if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    return failure("the package is not a gzip-compressed tar archive: " + archive_problem(reader.get()));
  }
  Unpacker unpacker(reader.get(), top.get());
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    // An archive without entries also ends here as a success; whether the content is enough is for
    // the caller to decide.
    if (status == ARCHIVE_EOF) return {};
    // Warnings count as damage too, since anything but ARCHIVE_OK is refused.
    if (status != ARCHIVE_OK) return failure("the package is damaged: " + archive_problem(reader.get()));
    if (auto unpacked = unpacker.unpack(entry); !unpacked) return unpacked;
  }
}

}  // namespace kestrune::host
