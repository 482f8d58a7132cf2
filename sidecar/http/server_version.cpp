/*
 * Returns KESTRUNE_SERVER_VERSION, so callers need only the function.
 */
#include "sidecar/http/server_version.h"

namespace kestrune::sidecar {

std::string_view server_version() { return KESTRUNE_SERVER_VERSION; }

}  // namespace kestrune::sidecar
