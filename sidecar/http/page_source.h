// Where the front end's built files come from. The static-page logic only sees this interface,
// so a folder on disk and an asset table compiled into the binary are interchangeable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::sidecar {

// A file kept compressed ahead of time, as it can be sent, with a tag that changes with its bytes.
struct StoredPage {
  std::string_view brotli;
  std::string_view gzip;  // empty when gzip saves nothing on the file
  std::string_view etag;
};

class PageSource {
 public:
  virtual ~PageSource() = default;
  // `relative_path` is already normalised: segments joined by '/', none empty, "." or "..".
  // Null when there is no such file.
  virtual std::optional<std::string> read(std::string_view relative_path) const = 0;
  // The file's stored forms, which stay valid as long as the source; null when the source keeps
  // none (read() then gives the whole file) or there is no such file.
  virtual std::optional<StoredPage> stored(std::string_view) const { return std::nullopt; }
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
