/*
 * Installs a new version by building it in a hidden folder beside the installed one and swapping
 * the two. Unpacking, the check for the programs and the copying of the folder mode come before
 * the swap, and a failure in them removes the staging folder. Once the swap is done, trouble with
 * keeping the old version no longer makes the update fail.
 */
#include "host/updates/application_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/updates/package_archive.h"

namespace kestrune::host {
namespace {

void remove_quietly(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// "/opt/app/" has an empty last name, which would spoil the sibling names built from it, so it
// becomes "/opt/app".
std::filesystem::path folder_of(const std::filesystem::path& installed) {
  std::filesystem::path folder = installed.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder;
}

Result<void> holds_the_programs(const std::filesystem::path& staging) {
  for (const auto program : application_programs) {
    struct stat status {};
    const auto path = staging / std::string(program);
    // lstat does not follow links, so a symbolic link under a program's name does not count as the
    // program.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & S_IXUSR) == 0) {
      return failure("the update package is not a whole application: it holds no executable " +
                     std::string(program));
    }
  }
  return {};
}

}  // namespace

std::filesystem::path previous_application_folder(const std::filesystem::path& installed) {
  const auto folder = folder_of(installed);
  return folder.parent_path() / ("." + folder.filename().string() + ".previous");
}

void remove_previous_application_folder(const std::filesystem::path& installed) {
  remove_quietly(previous_application_folder(installed));
}

Result<void> replace_application_folder(const std::filesystem::path& installed, std::string_view package) {
  const std::filesystem::path folder = folder_of(installed);
  struct stat installed_status {};
  // A symbolic link to a folder is refused too, because the exchange would swap the link itself.
  if (::lstat(folder.c_str(), &installed_status) != 0 || !S_ISDIR(installed_status.st_mode)) {
    return failure("the application folder " + folder.string() + " is not a folder");
  }

  // Beside the installed folder, so the exchange stays on one file system.
  std::string pattern =
      (folder.parent_path() / ("." + folder.filename().string() + ".update-XXXXXX")).string();
  // Overwrites the X's in the pattern with the name it chose, so the pattern is the path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return failure("cannot make a folder beside " + folder.string() + ": " + std::strerror(errno));
  }
  const std::filesystem::path staging = pattern;
  if (auto unpacked = unpack_tar_gz(package, staging); !unpacked) {
    remove_quietly(staging);
    return unpacked;
  }
  if (auto whole = holds_the_programs(staging); !whole) {
    remove_quietly(staging);
    return whole;
  }
  // mkdtemp makes the folder with mode 0700, so the installed folder's mode is copied before the
  // new one takes its place.
  if (::chmod(staging.c_str(), installed_status.st_mode & 07777) != 0 ||
      ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
    // Taken before the clean-up, whose own system calls may change errno.
    const std::string reason = std::strerror(errno);
    remove_quietly(staging);
    return failure("cannot put the new version in place of " + folder.string() + ": " + reason);
  }
  // The staging name now holds the old version, which is kept until the new one has started.
  const auto previous = previous_application_folder(folder);
  // rename cannot replace a folder that has content, so an older previous version has to go first.
  remove_quietly(previous);
  // If the old version cannot be kept it is deleted, and the update still counts as done.
  if (::rename(staging.c_str(), previous.c_str()) != 0) remove_quietly(staging);
  return {};
}

}  // namespace kestrune::host
