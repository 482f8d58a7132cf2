// A folder only this user can read, for files that other programs must open by name (tray pictures).
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace kestrune::shell::gtk {

class RuntimeFolder {
 public:
  // $XDG_RUNTIME_DIR/kestrune when that is a folder of this user's with mode 0700; otherwise a new
  // folder made with mkdtemp, which is removed again with this object.
  static Result<RuntimeFolder> create();

  RuntimeFolder(RuntimeFolder&& other) noexcept;
  RuntimeFolder& operator=(RuntimeFolder&&) = delete;
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;
  ~RuntimeFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  RuntimeFolder(std::filesystem::path path, bool owned) : path_(std::move(path)), owned_(owned) {}
  std::filesystem::path path_;
  bool owned_ = false;
};

// Writes width x height RGBA pixels as a PNG file, through a temporary name so that a reader never
// sees half a picture.
Result<void> write_png(const std::filesystem::path& file, const std::uint8_t* rgba, std::uint32_t width,
                       std::uint32_t height);

}  // namespace kestrune::shell::gtk
