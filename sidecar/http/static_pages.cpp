#include "sidecar/http/static_pages.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "manifest/asset_table.h"
#include "sidecar/http/http_responses.h"
#include "sidecar/http/url.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view index_page = "index.html";

std::string_view extension_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::optional<std::string> normalise_page_path(std::string_view raw_path) {
  auto segments = decode_path_segments(raw_path);
  if (!segments) return std::nullopt;
  std::string normalised;
  for (const std::string& segment : *segments) {
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." || segment.find('\0') != std::string::npos) return std::nullopt;
    // A decoded "%2F" would otherwise smuggle a ".." past the segment check.
    if (segment.find('/') != std::string::npos) return std::nullopt;
    if (!normalised.empty()) normalised.push_back('/');
    normalised.append(segment);
  }
  return normalised;
}

std::string content_type_for(std::string_view path) {
  // The host's table of types, with the character set said for text, which browsers otherwise guess.
  const std::string_view type = manifest::asset_content_type(path);
  if (type.starts_with("text/")) return std::string(type) + "; charset=utf-8";
  return std::string(type);
}

// Right after <head>, so the key is there before any script of the page runs. The key is hex, so
// it needs no escaping.
std::string StaticPages::with_page_key(std::string index) const {
  std::string meta = "<meta name=\"" + std::string(page_key_meta_name) + "\" content=\"" + page_key_ + "\">";
  std::size_t head = index.find("<head>");
  index.insert(head == std::string::npos ? 0 : head + std::string_view("<head>").size(), meta);
  return index;
}

HttpResponse StaticPages::respond(const HttpRequest& request, std::string_view raw_path) const {
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    return api_error_response(request, 405, "METHOD_NOT_ALLOWED", "Pages can only be read with GET or HEAD.");
  }
  auto normalised = normalise_page_path(raw_path);
  if (!normalised)
    return api_error_response(request, 404, "NOT_FOUND", "Not found: " + std::string(raw_path));

  std::string path = normalised->empty() ? std::string(index_page) : std::move(*normalised);
  std::optional<std::string> content = source_->read(path);
  if (!content) {
    std::optional<std::string> index = source_->read(index_page);
    if (!index) {
      return plain_response(request, 503,
                            "The front end has not been built yet: build it, then reload this page.\n");
    }
    if (!extension_of(path).empty()) {
      return api_error_response(request, 404, "NOT_FOUND", "Not found: " + std::string(raw_path));
    }
    path = index_page;  // a client-side route: the page's router takes it from here
    content = std::move(index);
  }

  if (path == index_page) content = with_page_key(std::move(*content));
  HttpResponse response = make_response(request, 200, content_type_for(path), std::move(*content));
  response.set(http::field::cache_control, "no-cache");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  return response;
}

}  // namespace kestrune::sidecar
