// Failures are values that carry an error text; nothing is thrown across module boundaries.
#pragma once

#include <expected>
#include <string>

namespace kestrune {

template <typename T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> failure(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace kestrune
