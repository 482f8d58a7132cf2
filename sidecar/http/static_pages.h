// Serving the front end: path normalisation, content types, the fallback of client-side routes
// to index.html, and the answer when nothing has been built yet.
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

class StaticPages {
 public:
  explicit StaticPages(std::shared_ptr<const PageSource> source) : source_(std::move(source)) {}

  // GET and HEAD of any page path; the caller has already checked the Host.
  HttpResponse respond(const HttpRequest& request, std::string_view raw_path) const;

 private:
  std::shared_ptr<const PageSource> source_;
};

}  // namespace kestrune::sidecar
