/*
 * Builds each answer through make_response, which sets what all of them share; API answers then
 * add their own headers on top.
 */
#include "sidecar/http/http_responses.h"

#include "sidecar/http/server_version.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

HttpResponse make_response(const HttpRequest& request, unsigned status, std::string_view content_type,
                           std::string body) {
  HttpResponse response{static_cast<http::status>(status), request.version()};
  // Built on the first call only; the language makes that safe when several connection threads
  // arrive together.
  static const std::string server = "kestrune-server/" + std::string(server_version());
  response.set(http::field::server, server);
  if (!content_type.empty()) response.set(http::field::content_type, content_type);
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  // Takes Content-Length from the body, so it must come after the body is set.
  response.prepare_payload();
  return response;
}

HttpResponse to_http_response(const HttpRequest& request, const ApiResponse& answer) {
  // The temporary copy selects the overload that moves; passing answer itself would call this
  // function again without end.
  return to_http_response(request, ApiResponse(answer));
}

HttpResponse to_http_response(const HttpRequest& request, ApiResponse&& answer) {
  HttpResponse response = make_response(request, answer.status, answer.content_type, std::move(answer.body));
  // set replaces a header of the same name, so the answer's own value wins over one from
  // make_response.
  for (const auto& [name, value] : answer.headers) response.set(name, value);
  return response;
}

HttpResponse api_error_response(const HttpRequest& request, unsigned status, std::string_view code,
                                std::string_view message) {
  return to_http_response(request, ApiResponse::error(status, code, message));
}

HttpResponse plain_response(const HttpRequest& request, unsigned status, std::string_view sentence) {
  return make_response(request, status, "text/plain; charset=utf-8", std::string(sentence));
}

}  // namespace kestrune::sidecar
