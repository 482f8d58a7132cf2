/*
 * Turns the body of a request with images into one ImageForm, whichever form it came in.
 * read_image_form picks the reader by content type: the multipart path finds the boundary, splits
 * the body into parts and sorts them by field name, while the JSON path decodes the Base64 entries
 * and takes them out of the payload. Both send each image through checked_image, so the same type
 * and size limits hold for either form. The first problem met ends the reading with a 400, and no
 * partly filled form is returned.
 */
#include "sidecar/http/image_form.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/untrusted_json.h"

namespace kestrune::sidecar {

namespace {

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  // std::tolower is undefined for negative values, which a plain char may hold for bytes above
  // 127, hence the unsigned char parameter.
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// The value of `name` among the header's "; name=value" parameters, unquoted; null when absent.
std::optional<std::string> header_parameter(std::string_view header, std::string_view name) {
  auto skip_blanks = [&](std::size_t index) {
    while (index < header.size() && (header[index] == ' ' || header[index] == '\t')) ++index;
    return index;
  };
  // Each round starts at a ';', so the text before the first one (the media type or disposition)
  // is not taken for a parameter.
  std::size_t index = header.find(';');
  while (index != std::string_view::npos) {
    index = skip_blanks(index + 1);
    std::size_t equals = header.find('=', index);
    if (equals == std::string_view::npos) return std::nullopt;
    std::string key = lower_case(trimmed(header.substr(index, equals - index)));
    index = skip_blanks(equals + 1);
    std::string value;
    if (index < header.size() && header[index] == '"') {
      for (++index; index < header.size() && header[index] != '"'; ++index) {
        // A backslash makes the next character literal, so "a\"b" gives a"b and the inner quote
        // does not end the value.
        if (header[index] == '\\' && index + 1 < header.size()) ++index;
        value.push_back(header[index]);
      }
      if (index >= header.size()) return std::nullopt;
      // The search resumes after the closing quote, so a ';' inside the quotes belongs to the
      // value: boundary="a;b" gives a;b.
      index = header.find(';', index + 1);
    } else {
      std::size_t end = header.find(';', index);
      value =
          trimmed(header.substr(index, end == std::string_view::npos ? std::string_view::npos : end - index));
      index = end;
    }
    // Only the header's key was lowered, so callers must pass `name` in lower case. The value
    // keeps its case, which a boundary needs because it is matched byte for byte. The first match
    // wins.
    if (key == name) return value;
  }
  return std::nullopt;
}

// Drops any parameters: "Image/PNG; q=1" gives "image/png". Without a ';' find returns npos and
// the whole text is kept.
std::string media_type_of(std::string_view content_type) {
  return lower_case(trimmed(content_type.substr(0, content_type.find(';'))));
}

// "image/" alone is 6 characters, so a size above 6 demands a subtype. The prefix test is
// case-sensitive, so the type must already be in lower case, as both form readers make it.
bool is_image_type(std::string_view media_type) {
  return media_type.starts_with("image/") && media_type.size() > 6 && media_type.size() <= 100;
}

Checked<UploadedImage> checked_image(std::string media_type, std::string bytes) {
  if (!is_image_type(media_type))
    return std::unexpected(bad_request("Attachments must be images (image/...), not " + media_type + "."));
  if (bytes.size() > largest_image_bytes)
    return std::unexpected(bad_request("An attached image is larger than 10 MiB."));
  return UploadedImage{std::move(media_type), std::move(bytes)};
}

// The buffer is an upper bound: 4 characters give 4 / 4 * 3 + 3 = 6 bytes of room for at most 3
// decoded ones, and the resize then cuts it to the real length.
std::optional<std::string> decode_base64(std::string_view text) {
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_base642bin reports success even when it stops early at a foreign
  // character, so comparing that pointer with the end of the text is what refuses trailing
  // characters. No characters are set to be ignored, so line breaks are refused too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

Checked<ImageForm> read_json_form(const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return std::unexpected(body.error());
  ImageForm form{std::move(*body), {}};
  auto attached = form.payload.find("_images");
  // Without "_images" this is a plain JSON request and the image list stays empty.
  if (attached == form.payload.end()) return form;
  if (!attached->is_array()) return std::unexpected(bad_request("_images must be a list."));
  if (attached->size() > most_images_per_request)
    return std::unexpected(bad_request("At most 10 images can be attached."));
  for (const nlohmann::json& entry : *attached) {
    // The iterator is only a placeholder for an entry that is no object; the next condition tests
    // is_object first and refuses it.
    auto data = entry.is_object() ? entry.find("data") : entry.end();
    if (!entry.is_object() || data == entry.end() || !data->is_string())
      return std::unexpected(bad_request("Each entry of _images needs data as Base64 text."));
    auto bytes = decode_base64(data->get_ref<const std::string&>());
    if (!bytes) return std::unexpected(bad_request("An entry of _images is not valid Base64."));
    auto media_type = entry.find("mimeType");
    // A missing or non-text mimeType counts as JPEG instead of being refused.
    std::string type = media_type != entry.end() && media_type->is_string()
                           ? lower_case(media_type->get_ref<const std::string&>())
                           : std::string("image/jpeg");
    auto image = checked_image(std::move(type), std::move(*bytes));
    if (!image) return std::unexpected(image.error());
    form.images.push_back(std::move(*image));
  }
  // `attached` points into the payload, so the erase has to wait until the loop has read every
  // entry. It also keeps the Base64 text out of the fields handed on.
  form.payload.erase("_images");
  return form;
}

Checked<ImageForm> read_multipart_form(const ApiRequest& request, std::string_view content_type) {
  std::string boundary = multipart_boundary(content_type);
  auto parts = boundary.empty() ? std::nullopt : parse_multipart_form(request.body, boundary);
  if (!parts) return std::unexpected(bad_request("The multipart form is malformed."));
  ImageForm form{nlohmann::json(), {}};
  for (FormPart& part : *parts) {
    // A null payload means none has been read yet, since json_object_text yields only objects. A
    // second "payload" part therefore matches neither branch and is ignored, as are parts with
    // other names.
    if (part.name == "payload" && form.payload.is_null()) {
      auto payload = json_object_text(part.content);
      if (!payload)
        return std::unexpected(bad_request("The form's payload must be a JSON object of at most " +
                                           std::to_string(deepest_untrusted_json) + " levels."));
      form.payload = std::move(*payload);
    } else if (part.name == "images") {
      // Tested before the image is added, so the tenth is accepted and the eleventh refused.
      if (form.images.size() == most_images_per_request)
        return std::unexpected(bad_request("At most 10 images can be attached."));
      auto image = checked_image(std::move(part.media_type), std::move(part.content));
      if (!image) return std::unexpected(image.error());
      form.images.push_back(std::move(*image));
    }
  }
  if (form.payload.is_null()) return std::unexpected(bad_request("The form has no payload field."));
  return form;
}

}  // namespace

std::string multipart_boundary(std::string_view content_type) {
  // An empty result stands for every failure here, and read_multipart_form turns it into a 400.
  if (media_type_of(content_type) != "multipart/form-data") return {};
  auto boundary = header_parameter(content_type, "boundary");
  // RFC 2046 allows at most 70 characters.
  if (!boundary || boundary->empty() || boundary->size() > 70) return {};
  return *boundary;
}

std::optional<std::vector<FormPart>> parse_multipart_form(std::string_view body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  // The line break before a delimiter belongs to the delimiter and not to the content, so a file's
  // bytes come out without an added CRLF.
  const std::string separator = "\r\n" + delimiter;
  std::vector<FormPart> parts;

  std::string_view rest = body;
  // The first delimiter may open the body with no line break before it, which `separator` alone
  // would not match.
  if (rest.starts_with(delimiter)) {
    rest.remove_prefix(delimiter.size());
  } else {
    std::size_t first = rest.find(separator);  // after a preamble
    if (first == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(first + separator.size());
  }
  for (;;) {
    // At the top of each round `rest` begins just after a delimiter. "--" there marks the closing
    // one, and whatever follows it is ignored.
    if (rest.starts_with("--")) return parts;
    // Transport padding may stand between a delimiter and its line break.
    std::size_t line_end = rest.find("\r\n");
    if (line_end == std::string_view::npos || !trimmed(rest.substr(0, line_end)).empty()) return std::nullopt;
    rest.remove_prefix(line_end + 2);
    std::size_t headers_end = rest.find("\r\n\r\n");
    std::size_t next = rest.find(separator);
    if (next == std::string_view::npos) return std::nullopt;
    // Every part of a form names its field, so it has headers and the blank line after them.
    if (headers_end == std::string_view::npos || headers_end > next) return std::nullopt;
    std::string_view headers = rest.substr(0, headers_end);
    std::size_t content_start = headers_end + 4;

    FormPart part{"", "text/plain", std::string(rest.substr(content_start, next - content_start))};
    bool has_disposition = false;
    while (!headers.empty()) {
      // The last header line has no CRLF after it, so npos is cut down to the remaining size, and
      // the removal below is bounded the same way.
      std::size_t end = std::min(headers.find("\r\n"), headers.size());
      std::string_view line = headers.substr(0, end);
      headers.remove_prefix(std::min(end + 2, headers.size()));
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      std::string name = lower_case(trimmed(line.substr(0, colon)));
      std::string_view value = line.substr(colon + 1);
      if (name == "content-disposition") {
        // media_type_of serves here because a disposition has the same shape, a word followed by
        // parameters.
        if (media_type_of(value) != "form-data") return std::nullopt;
        auto field_name = header_parameter(value, "name");
        if (!field_name) return std::nullopt;
        part.name = std::move(*field_name);
        has_disposition = true;
      } else if (name == "content-type") {
        part.media_type = media_type_of(value);
      }
    }
    if (!has_disposition) return std::nullopt;
    parts.push_back(std::move(part));
    // Leaves `rest` just after the next delimiter, the state the top of the loop expects.
    rest.remove_prefix(next + separator.size());
  }
}

Checked<ImageForm> read_image_form(const ApiRequest& request) {
  std::string_view content_type = request.header("Content-Type");
  // Any other content type goes to the JSON reader, which refuses a body that is not a JSON
  // object.
  if (media_type_of(content_type) == "multipart/form-data") return read_multipart_form(request, content_type);
  return read_json_form(request);
}

}  // namespace kestrune::sidecar
