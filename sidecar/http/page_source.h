// Where the front end's built files come from. The static-page logic only sees this interface,
// so a folder on disk and an asset table compiled into the binary are interchangeable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::sidecar {

class PageSource {
 public:
  virtual ~PageSource() = default;
  // `relative_path` is already normalised: segments joined by '/', none empty, "." or "..".
  // Null when there is no such file.
  virtual std::optional<std::string> read(std::string_view relative_path) const = 0;
};

// Files under a folder; a path that resolves outside it through a symbolic link is not there.
class FolderPageSource final : public PageSource {
 public:
  explicit FolderPageSource(std::filesystem::path root) : root_(std::move(root)) {}
  std::optional<std::string> read(std::string_view relative_path) const override;

 private:
  std::filesystem::path root_;
};

}  // namespace kestrune::sidecar
