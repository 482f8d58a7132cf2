// The two forms a request with image attachments arrives in: a multipart form from a browser
// ("payload" as JSON text, then one "images" file part per image), or JSON from the desktop host
// with the images Base64-encoded under "_images".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/http/request_body.h"

namespace kestrune::sidecar {

inline constexpr std::size_t most_images_per_request = 10;
inline constexpr std::size_t largest_image_bytes = 10 * 1024 * 1024;

struct UploadedImage {
  std::string media_type;
  std::string bytes;
};

struct ImageForm {
  nlohmann::json payload;  // the request's fields, without "_images"
  std::vector<UploadedImage> images;
};

// Either form, or a plain JSON body without images.
Checked<ImageForm> read_image_form(const ApiRequest& request);

struct FormPart {
  std::string name;
  std::string media_type;  // "text/plain" when the part names none
  std::string content;
};

// The parts of a multipart/form-data body; null when it is malformed.
std::optional<std::vector<FormPart>> parse_multipart_form(std::string_view body, std::string_view boundary);

// The boundary parameter of a multipart/form-data content type; empty when there is none.
std::string multipart_boundary(std::string_view content_type);

}  // namespace kestrune::sidecar
