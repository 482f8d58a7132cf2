// Handing an address or a file to the program the desktop chooses for it.
#pragma once

#include <string_view>

#include "common/result.h"

namespace kestrune::shell::gtk {

// A text with a URL scheme is opened as that URL, anything else as a file path. The program is
// started through GIO's default handlers, with the one address as its argument; no shell runs.
Result<void> open_with_default_application(std::string_view url_or_path);

}  // namespace kestrune::shell::gtk
