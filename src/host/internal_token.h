// The per-run secret the host shares with the sidecar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::host {

// 16 lower-case hexadecimal digits, zero-padded.
std::string format_internal_token(std::uint64_t value);

// A token from the operating system's secure random source.
std::string make_internal_token();

// The text with every occurrence of the token replaced by the log mask.
std::string mask_token(std::string_view text, std::string_view token);

}  // namespace kestrune::host
