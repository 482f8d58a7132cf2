/*
 * Checks an id by position: 36 characters, dashes at offsets 8, 13, 18 and 23, and hex digits of
 * either case everywhere else.
 */
#include "sidecar/sessions/session_ids.h"

#include <cctype>

namespace kestrune::sidecar {

bool is_cli_session_id(std::string_view id) {
  constexpr std::size_t uuid_length = 36;
  if (id.size() != uuid_length) return false;
  for (std::size_t at = 0; at < id.size(); ++at) {
    bool dash_place = at == 8 || at == 13 || at == 18 || at == 23;
    if (dash_place ? id[at] != '-' : !std::isxdigit(static_cast<unsigned char>(id[at]))) return false;
  }
  return true;
}

}  // namespace kestrune::sidecar
