// Names the host and the page share; the front end's own copy of them must say the same.
#pragma once

#include <string_view>

namespace kestrune::shell {

inline constexpr std::string_view host_scheme = "asset";
inline constexpr std::string_view host_page_prefix = "asset://localhost/";
inline constexpr std::string_view bridge_global = "__KESTRUNE_BRIDGE__";
inline constexpr std::string_view drag_region_attribute = "data-kestrune-drag-region";

}  // namespace kestrune::shell
