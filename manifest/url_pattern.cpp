/*
 * Reduces a pattern and a page address to the same four parts, scheme, host, port and path, and
 * compares them one by one. UrlPattern::compile splits and checks the pattern once, while matches
 * splits the address with parse_url on each call. Both sides go through lower, split_host_port and
 * default_port, which is what lets scheme, host and port be compared as plain strings. A change to
 * the normalisation of one side therefore has to be made on the other too. An address that cannot
 * be split matches no pattern, not even one made of wildcards.
 */
#include "manifest/url_pattern.h"

#include <algorithm>
#include <optional>

namespace kestrune::manifest {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool all_digit_text(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// An empty result means that no default is known, so a port written after any other scheme is kept
// as it stands.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // "" for the default port
  std::string path;
};

// host[:port] of an authority without user information; IPv6 hosts keep their brackets.
std::optional<std::pair<std::string_view, std::string_view>> split_host_port(std::string_view authority) {
  std::size_t host_end = 0;
  if (authority.starts_with("[")) {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) return std::nullopt;
    ++host_end;
  } else {
    // Without a colon, find gives npos, and min turns that into the full length, so the whole
    // authority becomes the host.
    host_end = std::min(authority.find(':'), authority.size());
  }
  const std::string_view host = authority.substr(0, host_end);
  std::string_view port;
  if (host_end < authority.size()) {
    // Only a bracketed host can fail here, because otherwise host_end already stands on a colon:
    // "[::1]:80" splits into "[::1]" and "80", while "[::1]x" is refused.
    if (authority[host_end] != ':') return std::nullopt;
    port = authority.substr(host_end + 1);
  }
  return std::pair{host, port};
}

std::optional<UrlParts> parse_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = lower(url.substr(0, scheme_end));
  const std::string_view rest = url.substr(scheme_end + 3);
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  // "http://127.0.0.1:80@elsewhere/" is a page of "elsewhere".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  const auto host_port = split_host_port(authority);
  if (!host_port || host_port->first.empty()) return std::nullopt;
  parts.host = lower(host_port->first);
  parts.port = std::string(host_port->second);
  if (!parts.port.empty() && !all_digit_text(parts.port)) return std::nullopt;
  if (parts.port == default_port(parts.scheme)) parts.port.clear();
  const std::string_view after = rest.substr(authority_end);
  parts.path = std::string(after.substr(0, std::min(after.find_first_of("?#"), after.size())));
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point: linear in practice, never exponential.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch, the last star takes in one more character and the rest of the pattern is
      // tried again after it. With "/a*c" and "/abcc", the "c" first meets the earlier "c", text
      // is left over, and the retry lets the star cover "bc".
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  const auto refuse = [&](std::string_view why) {
    return failure("invalid URL pattern \"" + std::string(text) + "\": " + std::string(why));
  };
  if (text.find_first_of("?#(){}+\\ ") != std::string_view::npos) return refuse("unsupported syntax");
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return refuse("no scheme");
  UrlPattern pattern;
  pattern.text_ = std::string(text);
  pattern.scheme_ = lower(text.substr(0, scheme_end));
  const std::string_view rest = text.substr(scheme_end + 3);
  // A slash is the only possible end of the authority here, since "?" and "#" were refused above.
  const std::size_t authority_end = std::min(rest.find('/'), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) return refuse("user information");
  const auto host_port = split_host_port(authority);
  if (!host_port || host_port->first.empty()) return refuse("no host");
  pattern.host_ = lower(host_port->first);
  if (pattern.host_ != "*" && pattern.host_.find('*') != std::string::npos)
    return refuse("partial host wildcard");
  pattern.port_ = std::string(host_port->second);
  if (pattern.port_ != "*" && !pattern.port_.empty() && !all_digit_text(pattern.port_))
    return refuse("bad port");
  if (pattern.port_ == default_port(pattern.scheme_)) pattern.port_.clear();
  const std::string_view path = rest.substr(authority_end);
  if (path.find(':') != std::string_view::npos) return refuse("named groups");
  if (path != "/") pattern.path_ = std::string(path);
  return pattern;
}

bool UrlPattern::matches(std::string_view url) const {
  const auto parts = parse_url(url);
  if (!parts) return false;
  if (scheme_ != "*" && scheme_ != parts->scheme) return false;
  if (host_ != "*" && host_ != parts->host) return false;
  if (port_ != "*" && port_ != parts->port) return false;
  return path_.empty() || glob_matches(path_, parts->path);
}

}  // namespace kestrune::manifest
