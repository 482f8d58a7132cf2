#include "sidecar/http/static_pages.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "manifest/asset_table.h"
#include "sidecar/http/content_negotiation.h"
#include "sidecar/http/http_responses.h"
#include "sidecar/http/url.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view index_page = "index.html";
constexpr std::string_view kept_for_good = "public, max-age=31536000, immutable";
constexpr std::string_view asked_again = "no-cache";

std::string_view extension_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The front end's build names every file under assets/ "<name>-<8 characters of its hash>.<ext>",
// so the bytes under such a name never change.
bool is_content_hashed(std::string_view path) {
  if (!path.starts_with("assets/")) return false;
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::string_view stem = name.substr(0, name.rfind('.'));
  constexpr std::size_t hash_length = 8;
  if (stem.size() <= hash_length || stem[stem.size() - hash_length - 1] != '-') return false;
  return std::ranges::all_of(stem.substr(stem.size() - hash_length), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
  });
}

void set_page_headers(HttpResponse& response, std::string_view cache_control, std::string_view etag) {
  response.set(http::field::cache_control, cache_control);
  response.set(http::field::etag, etag);
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
}

// The client's copy is current: the headers of the answer it would have had, without a body.
HttpResponse not_modified(const HttpRequest& request, std::string_view cache_control, std::string_view etag) {
  HttpResponse response = make_response(request, 304, {}, {});
  set_page_headers(response, cache_control, etag);
  return response;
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
  if (path != index_page) {
    if (auto stored = stored_response(request, path)) return std::move(*stored);
  }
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
  // Each is asked for again on every load, so that a new build or page key takes effect at once;
  // the tag lets an unchanged page be answered without its bytes.
  const std::string etag = entity_tag_of(*content);
  if (entity_tag_matches(request[http::field::if_none_match], etag))
    return not_modified(request, asked_again, etag);
  HttpResponse response = make_response(request, 200, content_type_for(path), std::move(*content));
  set_page_headers(response, asked_again, etag);
  return response;
}

// The stored compressed form the client accepts, sent as it is; only a client that accepts neither
// gets the file decompressed.
std::optional<HttpResponse> StaticPages::stored_response(const HttpRequest& request,
                                                         const std::string& path) const {
  const std::optional<StoredPage> stored = source_->stored(path);
  if (!stored) return std::nullopt;
  const std::string_view cache_control = is_content_hashed(path) ? kept_for_good : asked_again;
  // Weak: the codings' bytes differ while what they decode to is the same.
  const std::string etag = "W/" + std::string(stored->etag);
  if (entity_tag_matches(request[http::field::if_none_match], etag)) {
    HttpResponse response = not_modified(request, cache_control, etag);
    response.set(http::field::vary, "Accept-Encoding");
    return response;
  }
  ContentCoding coding = preferred_coding(request[http::field::accept_encoding]);
  if (coding == ContentCoding::gzip && stored->gzip.empty()) coding = ContentCoding::identity;
  std::string body;
  if (coding == ContentCoding::brotli) {
    body = stored->brotli;
  } else if (coding == ContentCoding::gzip) {
    body = stored->gzip;
  } else {
    auto decompressed = source_->read(path);
    if (!decompressed) return std::nullopt;
    body = std::move(*decompressed);
  }
  HttpResponse response = make_response(request, 200, content_type_for(path), std::move(body));
  set_page_headers(response, cache_control, etag);
  response.set(http::field::vary, "Accept-Encoding");
  if (coding != ContentCoding::identity) response.set(http::field::content_encoding, coding_name(coding));
  return response;
}

}  // namespace kestrune::sidecar
