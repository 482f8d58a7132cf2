// Which addresses a window's web view may show, and the origin a page is known by.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::shell::gtk {

// "scheme://host[:port]" of an absolute URL, scheme and host in lower case and a default port left
// out; "null" for a URL without a host (about:, data:) or a text that is no URL.
std::string origin_of(std::string_view url);

enum class NavigationKind {
  link,        // the user followed a link
  other,       // scripts, forms, redirects, history
  new_window,  // the page asked for a window of its own (target=_blank, window.open)
};

enum class NavigationVerdict {
  allow,            // the web view shows it
  open_in_browser,  // refused in the view and handed to the system browser
  deep_link,        // loaded by the deep-link scheme's handler, so its answer tells a frame's from the page's
  refuse,
};

// Windows "main" and "learning" stay on the application's own origins: the asset scheme and the
// sidecar's origin ("http://127.0.0.1:<port>"; none while it is not known). Other windows may show
// any http(s) page. A link of the deep-link scheme may become a deep link only in the sign-in window
// ("auth"), and only once its load shows it is the window's own page, not a frame's
// (deep_link_in_main_frame); everywhere else it is refused.
NavigationVerdict decide_navigation(std::string_view window_label, std::string_view url, NavigationKind kind,
                                    std::string_view sidecar_origin);

// The window whose top-level navigations to the deep-link scheme are sign-in callbacks.
inline constexpr std::string_view sign_in_window_label = "auth";

// The URL without its query values, for log lines.
std::string masked_for_log(std::string_view url);

// Whether a text is a URL of the deep-link scheme.
bool is_deep_link(std::string_view url);

}  // namespace kestrune::shell::gtk
