// Whether a text is an absolute URL, with the URL Standard's error texts for the common refusals.
#pragma once

#include <string_view>

#include "common/result.h"

namespace kestrune {

// "relative URL without a base" without a scheme; "empty host", "invalid port number" or "invalid
// domain character" for http(s), ws(s), ftp and file URLs whose authority is broken.
Result<void> check_absolute_url(std::string_view text);

}  // namespace kestrune
