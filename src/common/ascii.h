// ASCII case folding for protocol names (header fields, charset labels), which ignore ASCII case only.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

inline std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace kestrune
