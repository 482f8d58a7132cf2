/*
 * Opens paths below a project folder through one descriptor held for it, so that the kernel
 * applies the limit during the lookup itself. Both open_below and place_of go through
 * open_beneath, which leaves the failure in errno for reason to put into words. place_of hands
 * back a parent descriptor and a last name, and does not open or check that last part.
 */
#include "sidecar/files/held_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kestrune::sidecar {

namespace {

int open_beneath(int folder, const char* relative, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 rejects a non-zero mode with EINVAL when the flags create nothing.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, folder, relative, &how, sizeof how);
    // EAGAIN can mean that a rename elsewhere disturbed the kernel's check, so the lookup is tried
    // again, as after a signal. Other failures return -1 with errno untouched.
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) return static_cast<int>(fd);
  }
}

}  // namespace

std::string HeldFolder::reason(int error) {
  if (error == EXDEV || error == ELOOP) return "it leads outside the project folder";
  return std::strerror(error);
}

Result<HeldFolder> HeldFolder::open(const std::filesystem::path& root) {
  // O_PATH gives a handle that serves only as a starting point for lookups; it cannot read the
  // folder's entries.
  int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure("The project folder does not exist.");
  return HeldFolder(platform::UniqueFd(fd));
}

std::expected<platform::UniqueFd, int> HeldFolder::open_below(std::string_view relative, int flags,
                                                              mode_t mode) const {
  // An empty path would fail with ENOENT, so "." stands for the folder itself.
  std::string path = relative.empty() ? std::string(".") : std::string(relative);
  int fd = open_beneath(root_.get(), path.c_str(), flags, mode);
  if (fd < 0) return std::unexpected(errno);
  return platform::UniqueFd(fd);
}

Result<HeldFolder::Place> HeldFolder::place_of(std::string_view relative, bool make_missing) const {
  // "src/ui/a.txt" splits into "src/ui" and "a.txt"; a bare "a.txt" has an empty parent, which
  // means the held folder.
  std::size_t slash = relative.rfind('/');
  std::string parent(slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash));
  std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  if (!make_missing || parent.empty()) {
    auto folder = open_below(parent, O_PATH | O_DIRECTORY);
    if (!folder) return failure("Cannot open " + parent + ": " + reason(folder.error()) + ".");
    return Place{std::move(*folder), std::move(name)};
  }
  // Each ancestor is opened from the held folder again, so a link made in the meantime is judged
  // where it then stands.
  platform::UniqueFd above(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  // For the parent "src/ui" the first round has prefix and part "src"; the second has prefix
  // "src/ui" and part "ui". The last round is the one where no further slash is found.
  for (std::size_t end = 0;; ++end) {
    end = parent.find('/', end);
    std::string prefix = parent.substr(0, end);
    std::string part = prefix.substr(prefix.rfind('/') + 1);
    int fd = open_beneath(root_.get(), prefix.c_str(), O_PATH | O_DIRECTORY, 0);
    if (fd < 0 && errno == ENOENT) {
      // EEXIST is accepted because another process may have made the folder first. The open that
      // follows decides whether what stands there can be used; a dangling link still fails there.
      if (::mkdirat(above.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return failure("Cannot make the folder " + prefix + ": " + reason(errno) + ".");
      fd = open_beneath(root_.get(), prefix.c_str(), O_PATH | O_DIRECTORY, 0);
    }
    if (fd < 0) return failure("Cannot open " + prefix + ": " + reason(errno) + ".");
    // The next missing folder is made inside this one, so the descriptor moves down only after the
    // open succeeded.
    above.reset(fd);
    if (end == std::string::npos) return Place{std::move(above), std::move(name)};
  }
}

}  // namespace kestrune::sidecar
