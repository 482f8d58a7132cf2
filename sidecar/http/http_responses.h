// Building the server's HTTP answers.
#pragma once

#include <string>
#include <string_view>

#include "sidecar/http/api_message.h"
#include "sidecar/http/http_types.h"

namespace kestrune::sidecar {

// Keeps the request's HTTP version and keep-alive choice.
HttpResponse make_response(const HttpRequest& request, unsigned status, std::string_view content_type,
                           std::string body);
HttpResponse to_http_response(const HttpRequest& request, const ApiResponse& answer);
// Takes the answer's body over instead of copying it.
HttpResponse to_http_response(const HttpRequest& request, ApiResponse&& answer);
HttpResponse api_error_response(const HttpRequest& request, unsigned status, std::string_view code,
                                std::string_view message);
HttpResponse plain_response(const HttpRequest& request, unsigned status, std::string_view sentence);

}  // namespace kestrune::sidecar
