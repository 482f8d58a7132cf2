// Counts as the transcript's notes and a run's end write them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune::sidecar {

// "1 minute", "3 minutes".
inline std::string plural(std::size_t count, std::string_view one) {
  std::string text = std::to_string(count) + " " + std::string(one);
  return count == 1 ? text : text + "s";
}

// 5000 as "5,000".
inline std::string with_thousands(std::size_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

}  // namespace kestrune::sidecar
