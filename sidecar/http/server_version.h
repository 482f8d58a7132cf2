// The server's version, from the build's project version.
#pragma once

#include <string_view>

namespace kestrune::sidecar {

std::string_view server_version();

}  // namespace kestrune::sidecar
