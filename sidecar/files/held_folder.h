// A project folder held open by a descriptor, and the paths below it opened from there with the
// kernel refusing every step out of it (openat2 with RESOLVE_BENEATH): a link swapped in between
// a check of a path and its use cannot lead the use outside.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace kestrune::sidecar {

class HeldFolder {
 public:
  static Result<HeldFolder> open(const std::filesystem::path& root);

  // `relative` is a path that passed the project path rule; "" is the folder itself. Links that
  // stay below the folder are followed, others refused. The error is the errno value.
  std::expected<platform::UniqueFd, int> open_below(std::string_view relative, int flags,
                                                    mode_t mode = 0) const;
  // The sentence for an errno value of open_below.
  static std::string reason(int error);
  // The folder that holds the last part of `relative`, made with its missing ancestors when
  // `make_missing`, as a descriptor for the *at calls; and that last part.
  struct Place {
    platform::UniqueFd folder;
    std::string name;
  };
  Result<Place> place_of(std::string_view relative, bool make_missing) const;

 private:
  explicit HeldFolder(platform::UniqueFd root) : root_(std::move(root)) {}
  platform::UniqueFd root_;
};

}  // namespace kestrune::sidecar
