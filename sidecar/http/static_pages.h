// Serving the front end: path normalisation, content types, the fallback of client-side routes
// to index.html, the answer when nothing has been built yet, the compressed forms a client
// accepts, and how long a client may keep what it got.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sidecar/http/http_types.h"
#include "sidecar/http/page_source.h"

namespace kestrune::sidecar {

// The decoded path relative to the front end's root ("" for "/"); null when it is malformed,
// holds a NUL, or has a ".." segment.
std::optional<std::string> normalise_page_path(std::string_view raw_path);

std::string content_type_for(std::string_view path);

// The name of the index page's meta element that holds the page key.
inline constexpr std::string_view page_key_meta_name = "kestrune-page-key";

class StaticPages {
 public:
  // `page_key` is written into every index page served, for the page's own change requests.
  StaticPages(std::shared_ptr<const PageSource> source, std::string page_key)
      : source_(std::move(source)), page_key_(std::move(page_key)) {}

  // GET and HEAD of any page path; the caller has already checked the Host.
  HttpResponse respond(const HttpRequest& request, std::string_view raw_path) const;

 private:
  std::string with_page_key(std::string index) const;
  // Null when the source keeps no stored forms of the file.
  std::optional<HttpResponse> stored_response(const HttpRequest& request, const std::string& path) const;

  std::shared_ptr<const PageSource> source_;
  std::string page_key_;
};

}  // namespace kestrune::sidecar
