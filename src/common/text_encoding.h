// Decoding answer bodies to UTF-8 text by the charset of their content type, as browsers do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The canonical encoding name for a label ("latin1" gives "windows-1252"), or nothing for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, unquoted; empty when there is none.
std::string charset_of_content_type(std::string_view content_type);

// Decodes with the encoding of the label (UTF-8 for an unknown or empty one); a byte order mark at the
// start decides instead and is removed; malformed sequences become U+FFFD.
std::string decode_body_text(std::string body, std::string_view charset_label);

}  // namespace kestrune
