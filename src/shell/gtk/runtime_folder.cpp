/*
 * Provides a folder closed to other users, and writes pictures so that they appear under their
 * final name only when complete. A folder in the session's runtime directory is used only after
 * its type, owner and mode have been checked; failing that, a fresh temporary one is made. The
 * object remembers which case applied and deletes only the temporary folder.
 */
#include "shell/gtk/runtime_folder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace kestrune::shell::gtk {
namespace {

bool is_private_folder(const std::filesystem::path& folder) {
  struct stat status {};
  // lstat does not follow a symbolic link, so a link fails the S_ISDIR test whatever it points at.
  // Mode 0700 passes the mask, 0750 does not.
  if (::lstat(folder.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

}  // namespace

Result<RuntimeFolder> RuntimeFolder::create() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    const std::filesystem::path folder = std::filesystem::path(runtime) / "kestrune";
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
      if (is_private_folder(folder)) return RuntimeFolder(folder, false);
    }
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-XXXXXX").string();
  // mkdtemp fills in the X characters in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return failure("cannot make a private runtime folder: " + std::string(std::strerror(errno)));
  }
  return RuntimeFolder(pattern, true);
}

// The moved-from object gives up ownership; otherwise its destructor would delete the folder this
// one still uses.
RuntimeFolder::RuntimeFolder(RuntimeFolder&& other) noexcept
    : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}

RuntimeFolder::~RuntimeFolder() {
  if (!owned_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Result<void> write_png(const std::filesystem::path& file, const std::uint8_t* rgba, std::uint32_t width,
                       std::uint32_t height) {
  constexpr std::uint32_t largest_side = 4096;
  if (rgba == nullptr || width == 0 || height == 0) return failure("the picture has no pixels");
  if (width > largest_side || height > largest_side) return failure("the picture is larger than 4096 x 4096");
  // The pixbuf borrows rgba without copying, so width * height * 4 bytes must stay readable until
  // it is released. At the size limit a row is 16384 bytes, well within int.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                               static_cast<int>(height), static_cast<int>(width * 4), nullptr, nullptr);
  const std::filesystem::path partial = file.string() + ".partial";
  GError* error = nullptr;
  // The file is read once, by the indicator on this machine: the quickest compression does, and it
  // takes about a third less time than the default level for the tray's picture, on the start's path.
  const gboolean saved = gdk_pixbuf_save(pixbuf, partial.c_str(), "png", &error, "compression", "1", nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return failure("cannot write the picture: " + message);
  }
  std::error_code renamed;
  // Both names lie in the same folder, so the rename replaces an older picture in one step.
  std::filesystem::rename(partial, file, renamed);
  if (renamed) return failure("cannot write the picture: " + renamed.message());
  return {};
}

}  // namespace kestrune::shell::gtk
