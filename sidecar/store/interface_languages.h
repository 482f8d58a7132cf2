// The interface languages the front end offers; the one chosen is kept as the "language" setting.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrune::sidecar {

inline constexpr std::string_view language_setting = "language";
inline constexpr std::string_view default_language = "en";

inline constexpr std::array<std::string_view, 20> interface_languages = {
    "en", "ja", "es", "fr", "de", "zh", "ko", "pt", "ru", "it",
    "nl", "pl", "tr", "ar", "hi", "th", "vi", "id", "uk", "sv",
};

inline bool is_interface_language(std::string_view code) {
  return std::ranges::find(interface_languages, code) != interface_languages.end();
}

}  // namespace kestrune::sidecar
