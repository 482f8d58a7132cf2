/*
 * Decides what happens to an address a web view is about to load, from its scheme, host and port.
 * One parser feeds the origin text, the deep-link test and the navigation verdict, so they agree
 * on letter case. The verdict is reached by elimination: unreadable addresses first, then the
 * deep-link scheme, then new windows, then the rules of the window concerned. Nothing here keeps
 * state between calls.
 */
#include "shell/gtk/navigation_policy.h"

#include <glib.h>

#include <memory>
#include <optional>

#include "manifest/app_config.h"
#include "shell/page_contract.h"

namespace kestrune::shell::gtk {
namespace {

struct ParsedUrl {
  std::string scheme;
  std::string host;
  int port = -1;
};

std::string lower_case(std::string text) {
  for (char& c : text) c = g_ascii_tolower(c);
  return text;
}

// Only the scheme and the authority are read: what follows them (a lone "%" or a non-UTF-8 escape in
// a query of our own pages) must not make an address unreadable.
std::optional<ParsedUrl> parse(std::string_view url) {
  const std::size_t authority = url.find("://");
  // An address such as about:blank or mailto:someone has no authority; it yields a scheme with an
  // empty host and port -1.
  if (authority == std::string_view::npos) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !g_ascii_isalpha(url.front()) ||
        url.substr(0, colon).find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") != std::string_view::npos) {
      return std::nullopt;
    }
    return ParsedUrl{lower_case(std::string(url.substr(0, colon))), {}, -1};
  }
  const std::size_t end = url.find_first_of("/?#", authority + 3);
  const std::string origin_part = std::string(url.substr(0, end)) + "/";
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(origin_part.c_str(), G_URI_FLAGS_NONE, nullptr), &g_uri_unref);
  if (!uri) return std::nullopt;
  ParsedUrl parsed;
  parsed.scheme = lower_case(g_uri_get_scheme(uri.get()));
  if (const char* host = g_uri_get_host(uri.get())) parsed.host = lower_case(host);
  parsed.port = g_uri_get_port(uri.get());
  return parsed;
}

int default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

std::string origin_text(const ParsedUrl& parsed) {
  std::string origin = parsed.scheme + "://";
  // GLib returns an IPv6 host without its brackets, so ::1 must become [::1] again, or its colons
  // would run into the port.
  origin += parsed.host.find(':') != std::string::npos ? "[" + parsed.host + "]" : parsed.host;
  if (parsed.port >= 0 && parsed.port != default_port(parsed.scheme))
    origin += ":" + std::to_string(parsed.port);
  return origin;
}

// Pages of a project's dev server on another loopback port are not ours: they must never get the bridge.
bool is_application_origin(const ParsedUrl& url, std::string_view sidecar_origin) {
  if (url.scheme == host_scheme) return true;
  // This is an exact text comparison, so sidecar_origin must be written the way origin_text writes
  // it: lower case, no trailing slash, no default port.
  return !sidecar_origin.empty() && !url.host.empty() && origin_text(url) == sidecar_origin;
}

// The windows that show only the application's own pages.
bool is_application_window(std::string_view window_label) {
  return window_label == "main" || window_label == "learning";
}

}  // namespace

std::string origin_of(std::string_view url) {
  const auto parsed = parse(url);
  if (!parsed || parsed->host.empty()) return "null";
  return origin_text(*parsed);
}

std::string masked_for_log(std::string_view url) {
  const std::size_t query = url.find_first_of("?#");
  if (query == std::string_view::npos) return std::string(url);
  // A fragment is cut like a query: /cb#t=1 becomes /cb?***.
  return std::string(url.substr(0, query)) + "?***";
}

bool is_deep_link(std::string_view url) {
  const auto parsed = parse(url);
  return parsed && parsed->scheme == manifest::deep_link_scheme;
}

NavigationVerdict decide_navigation(std::string_view window_label, std::string_view url, NavigationKind kind,
                                    std::string_view sidecar_origin) {
  const auto parsed = parse(url);
  if (!parsed) return NavigationVerdict::refuse;
  if (parsed->scheme == manifest::deep_link_scheme) {
    return window_label == sign_in_window_label && kind != NavigationKind::new_window
               ? NavigationVerdict::deep_link
               : NavigationVerdict::refuse;
  }
  const bool web = parsed->scheme == "http" || parsed->scheme == "https";
  // Decided before the about:blank test, so a request for a blank new window is refused rather
  // than allowed.
  if (kind == NavigationKind::new_window)
    return web ? NavigationVerdict::open_in_browser : NavigationVerdict::refuse;
  if (url == "about:blank") return NavigationVerdict::allow;

  if (is_application_window(window_label)) {
    if (is_application_origin(*parsed, sidecar_origin)) return NavigationVerdict::allow;
    // A followed https link to a foreign site goes to the system browser, while a script or
    // redirect to the same address is simply refused.
    return web && kind == NavigationKind::link ? NavigationVerdict::open_in_browser
                                               : NavigationVerdict::refuse;
  }
  return web || parsed->scheme == host_scheme ? NavigationVerdict::allow : NavigationVerdict::refuse;
}

}  // namespace kestrune::shell::gtk
