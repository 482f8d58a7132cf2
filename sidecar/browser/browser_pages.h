// The pages browser access shows before the user interface: signing in, and the notice that a
// password must be set in the app first.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::sidecar {

// The form posts "password" to /sign-in; `notice` (plain text, may be empty) stands above it.
std::string sign_in_page(std::string_view notice);
std::string password_needed_page();

}  // namespace kestrune::sidecar
