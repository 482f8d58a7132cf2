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
  deep_link,        // refused in the view and delivered as the deep-link event
  refuse,
};

// Windows "main" and "learning" stay on the application's own origins (the asset scheme and the
// sidecar on loopback http); other windows may show any http(s) page. Links of the deep-link
// scheme become deep links in every window.
NavigationVerdict decide_navigation(std::string_view window_label, std::string_view url, NavigationKind kind);

// Whether a text is a URL of the deep-link scheme.
bool is_deep_link(std::string_view url);

}  // namespace kestrune::shell::gtk
