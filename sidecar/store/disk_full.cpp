/*
 * Recognises a full disk by error number or by the text of a failure, and reports the space left,
 * leaving the count out when it cannot be read.
 */
#include "sidecar/store/disk_full.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace kestrune::sidecar {

bool is_disk_full_error(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

bool says_disk_full(std::string_view failure) {
  for (std::string_view cause :
       {std::string_view(sqlite3_errstr(SQLITE_FULL)), std::string_view(std::strerror(ENOSPC)),
        std::string_view(std::strerror(EDQUOT))}) {
    if (failure.find(cause) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<std::uintmax_t> free_bytes(const std::filesystem::path& folder) {
  // A data folder that a full disk kept from being made is asked about through its nearest parent.
  std::filesystem::path asked = folder;
  std::error_code error;
  while (!std::filesystem::exists(asked, error) && asked.has_relative_path()) asked = asked.parent_path();
  // exists() answers false on an error too, so the climb goes on; space() sets `error` afresh, so
  // its own outcome decides below. A relative folder with no existing part ends as an empty path.
  std::filesystem::space_info space = std::filesystem::space(asked, error);
  if (error) return std::nullopt;
  return space.available;
}

std::string disk_full_sentence(const std::filesystem::path& folder) {
  std::string sentence(disk_full_message);
  if (auto bytes = free_bytes(folder)) sentence += " " + std::to_string(*bytes) + " bytes are free.";
  return sentence;
}

}  // namespace kestrune::sidecar
