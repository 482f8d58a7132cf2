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

std::string lower(std::string text) {
  for (char& c : text) c = g_ascii_tolower(c);
  return text;
}

std::optional<ParsedUrl> parse(std::string_view url) {
  const std::string text(url);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr),
                                                    &g_uri_unref);
  if (!uri) return std::nullopt;
  ParsedUrl parsed;
  parsed.scheme = lower(g_uri_get_scheme(uri.get()));
  if (const char* host = g_uri_get_host(uri.get())) parsed.host = lower(host);
  parsed.port = g_uri_get_port(uri.get());
  return parsed;
}

int default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

bool is_application_origin(const ParsedUrl& url) {
  if (url.scheme == host_scheme) return true;
  return url.scheme == "http" && (url.host == "127.0.0.1" || url.host == "localhost");
}

// The windows that show only the application's own pages.
bool is_application_window(std::string_view window_label) {
  return window_label == "main" || window_label == "learning";
}

}  // namespace

std::string origin_of(std::string_view url) {
  const auto parsed = parse(url);
  if (!parsed || parsed->host.empty()) return "null";
  std::string origin = parsed->scheme + "://";
  origin += parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]" : parsed->host;
  if (parsed->port >= 0 && parsed->port != default_port(parsed->scheme))
    origin += ":" + std::to_string(parsed->port);
  return origin;
}

bool is_deep_link(std::string_view url) {
  const auto parsed = parse(url);
  return parsed && parsed->scheme == manifest::deep_link_scheme;
}

NavigationVerdict decide_navigation(std::string_view window_label, std::string_view url,
                                    NavigationKind kind) {
  const auto parsed = parse(url);
  if (!parsed) return NavigationVerdict::refuse;
  if (parsed->scheme == manifest::deep_link_scheme) return NavigationVerdict::deep_link;
  const bool web = parsed->scheme == "http" || parsed->scheme == "https";
  if (kind == NavigationKind::new_window)
    return web ? NavigationVerdict::open_in_browser : NavigationVerdict::refuse;
  if (url == "about:blank") return NavigationVerdict::allow;

  if (is_application_window(window_label)) {
    if (is_application_origin(*parsed)) return NavigationVerdict::allow;
    return web && kind == NavigationKind::link ? NavigationVerdict::open_in_browser
                                               : NavigationVerdict::refuse;
  }
  return web || parsed->scheme == host_scheme ? NavigationVerdict::allow : NavigationVerdict::refuse;
}

}  // namespace kestrune::shell::gtk
