// UTF-8 helpers for text that arrives as bytes from other processes and the environment.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

bool is_valid_utf8(std::string_view bytes);

// Every invalid sequence becomes U+FFFD, one per maximal invalid subpart.
std::string decode_utf8_lossy(std::string_view bytes);

// Trims characters with the Unicode White_Space property at both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace kestrune
