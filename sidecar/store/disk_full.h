// A full disk (or a spent quota) under the data folder: how a failure tells of it, and what is left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::sidecar {

inline constexpr std::string_view disk_full_message = "The disk holding Kestrune's data is full.";

// ENOSPC or EDQUOT.
bool is_disk_full_error(int error_number);

// Failures travel as text, so a full disk is known by the texts its causes give: SQLite's for
// SQLITE_FULL (which the store also gives for an I/O error whose system error is a full disk) and
// the system's for ENOSPC and EDQUOT.
bool says_disk_full(std::string_view failure);

// The bytes this process may still write on the file system holding `folder`; null when it cannot
// be asked.
std::optional<std::uintmax_t> free_bytes(const std::filesystem::path& folder);

// disk_full_message with the free bytes of `folder`, for a start that failed on a full disk.
std::string disk_full_sentence(const std::filesystem::path& folder);

}  // namespace kestrune::sidecar
