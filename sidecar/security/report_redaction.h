// Takes what a person must not send along by mistake out of a bug report's texts: the home folder,
// other absolute paths, and credentials.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::sidecar {

// The home folder (`home`, when not empty or "/") becomes "~"; any other absolute path "<path>";
// the word after "Bearer" and credentials with a known prefix "[redacted]".
std::string redact_report_text(std::string_view text, std::string_view home);

}  // namespace kestrune::sidecar
