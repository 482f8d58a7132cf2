/*
 * Takes three kinds of JSON post from the page, bounds their fields and stores them through one
 * ReportRepository that the handlers share. A bug report has its description, email and
 * diagnostics redacted before it is stored and answers 201 with the new id; usage events and debug
 * reports answer 204. Each handler returns at the first field that does not pass, and storing is
 * its last step, so a refused request leaves nothing behind.
 */
#include "sidecar/routes/report_routes.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/http/request_body.h"
#include "sidecar/security/report_redaction.h"
#include "sidecar/store/report_repository.h"

namespace kestrune::sidecar {

namespace {

// The page sends at most 500 characters of stack and 300 of component stack; these leave room
// for multi-byte characters and cut anything larger.
constexpr std::size_t longest_error = 4000;
constexpr std::size_t longest_stack = 4000;
constexpr std::size_t longest_detail = 4000;
// A body this long cannot hold a detail that fits; it is refused before the detail is written out.
constexpr std::size_t longest_track_body = 4 * longest_detail;

const ApiResponse no_content{204, "", ""};

constexpr std::size_t longest_report_description = 10'000;   // characters
constexpr std::size_t longest_report_email = 254;            // characters
constexpr std::size_t largest_screenshot = 5 * 1024 * 1024;  // bytes, decoded
constexpr std::size_t largest_diagnostics = 64 * 1024;       // bytes of JSON
// Room for the largest screenshot in Base64 beside the other fields.
constexpr std::uint64_t bug_report_body_limit = 8 * 1024 * 1024;

constexpr std::array<std::string_view, 4> screenshot_types = {"png", "jpeg", "webp", "gif"};

// The decoded size of standard Base64 text, or null when it is not that.
std::optional<std::size_t> base64_decoded_size(std::string_view text) {
  // Padded Base64 comes in groups of four characters. Empty text is refused as well, so a data URL
  // without a picture does not pass.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // At most two '=' count as padding; a third stays in the part checked below and fails there, as
  // '=' is not in the alphabet.
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  for (char c : text.substr(0, text.size() - padding)) {
    // The cast matters: isalnum has undefined behaviour for a negative char, which a byte above
    // 127 can be.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return std::nullopt;
  }
  // Four characters stand for three bytes, less one for each '=': 8 characters with one '=' give 8
  // / 4 * 3 - 1 = 5 bytes. The size is found without decoding anything.
  return text.size() / 4 * 3 - padding;
}

// A PNG, JPEG, WebP or GIF picture as a Base64 data URL of at most the largest size.
bool is_screenshot(std::string_view url) {
  constexpr std::string_view scheme = "data:image/";
  constexpr std::string_view encoding = ";base64,";
  if (!url.starts_with(scheme)) return false;
  url.remove_prefix(scheme.size());
  for (std::string_view type : screenshot_types) {
    // The type must be followed at once by ";base64,", so a longer type name or an extra parameter
    // in between does not match.
    if (!url.starts_with(type) || !url.substr(type.size()).starts_with(encoding)) continue;
    auto size = base64_decoded_size(url.substr(type.size() + encoding.size()));
    return size && *size <= largest_screenshot;
  }
  return false;
}

std::string report_home_folder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

// Every text inside the value redacted; keys stay as they are.
void redact_texts(nlohmann::json& value, std::string_view home) {
  // Strings are replaced in place and containers are walked to any depth. Numbers, booleans and
  // null match neither branch and stay unchanged.
  if (value.is_string()) {
    value = redact_report_text(value.get_ref<const std::string&>(), home);
  } else if (value.is_structured()) {
    // A range-for over a JSON object visits its values, not its keys, so one loop serves both
    // arrays and objects.
    for (auto& item : value) redact_texts(item, home);
  }
}

Result<ApiResponse> add_bug_report(ReportRepository& reports, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto category = choice_field(*body, {"category"}, {"bug", "crash", "feature", "other"});
  if (!category) return category.error();
  if (!*category) return bad_request("category must be one of \"bug\", \"crash\", \"feature\", \"other\".");

  // The field's cap is four times the limit because one UTF-8 character takes up to four bytes:
  // 10,000 such characters need 40,000 bytes. The exact limit is then counted in characters.
  auto description = text_field(*body, {"description"}, 4 * longest_report_description);
  if (!description) return description.error();
  if (!*description || trimmed(**description).empty() ||
      character_count(**description) > longest_report_description)
    return bad_request("description must hold 1 to 10000 characters.");

  auto email = text_field(*body, {"email"}, 4 * longest_report_email);
  if (!email) return email.error();
  if (*email && character_count(**email) > longest_report_email)
    return bad_request("email must be at most 254 characters.");

  auto screenshot = text_field(*body, {"screenshotDataUrl"}, bug_report_body_limit);
  if (!screenshot) return screenshot.error();
  if (*screenshot && !is_screenshot(**screenshot))
    return bad_request("screenshotDataUrl must be a PNG, JPEG, WebP or GIF data URL of at most 5 MB.");

  const nlohmann::json* given = find_field(*body, {"diagnostics"});
  // A missing field becomes JSON null, which passes the type check and which the redaction leaves
  // as it is.
  nlohmann::json diagnostics = given != nullptr ? *given : nlohmann::json();
  if (!diagnostics.is_null() && !diagnostics.is_object())
    return bad_request("diagnostics must be an object.");
  // Measured before the redaction, so the limit applies to what the page sent and not to the text
  // that is stored.
  if (dump_json(diagnostics).size() > largest_diagnostics)
    return bad_request("diagnostics must be at most 64 KiB.");

  std::string home = report_home_folder();
  redact_texts(diagnostics, home);
  BugReport report{**category, redact_report_text(**description, home),
                   *email ? std::optional(redact_report_text(**email, home)) : std::nullopt,
                   dump_json(diagnostics), *screenshot};
  auto id = reports.add_bug_report(report);
  if (!id) return failure(id.error());
  return ApiResponse::json({{"id", *id}}, 201);
}

Result<ApiResponse> track(ReportRepository& reports, const ApiRequest& request) {
  if (request.body.size() > longest_track_body) return bad_request("detail is too large.");
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto event = text_field(*body, {"event"}, 200);
  if (!event) return event.error();
  // A missing event is an empty optional, which has to be ruled out before the text inside it is
  // looked at.
  if (!*event || (*event)->empty()) return bad_request("event is required.");
  auto detail = body->find("detail");
  // A missing detail is stored as the JSON text null, so the repository is given JSON text in
  // either case.
  std::string detail_json = detail == body->end() ? "null" : dump_json(*detail);
  if (detail_json.size() > longest_detail) return bad_request("detail is too large.");
  if (auto stored = reports.add_telemetry_event(**event, detail_json); !stored)
    return failure(stored.error());
  return no_content;
}

Result<ApiResponse> log_debug(ReportRepository& reports, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto error = text_field(*body, {"error"}, longest_error);
  if (!error) return error.error();
  auto stack = text_field(*body, {"stack"}, longest_stack);
  if (!stack) return stack.error();
  auto component = text_field(*body, {"component"}, longest_stack);
  if (!component) return component.error();
  // A thrown value without a message still counts as a report, with an empty error text.
  DebugReport report{error->value_or(""), *stack, *component};
  if (auto stored = reports.add_debug_report(report); !stored) return failure(stored.error());
  return no_content;
}

}  // namespace

std::vector<Route> report_routes(const RouteContext& context) {
  // Each handler holds a copy of this pointer, so the repository lives as long as the last of
  // them.
  auto reports = std::make_shared<ReportRepository>(context.database);
  return {
      {HttpMethod::post, "/api/telemetry/track",
       [reports](const ApiRequest& request) { return track(*reports, request); }},
      {HttpMethod::post, "/api/log-debug",
       [reports](const ApiRequest& request) { return log_debug(*reports, request); }},
      {HttpMethod::post, "/api/bug-report",
       [reports](const ApiRequest& request) { return add_bug_report(*reports, request); }, false,
       bug_report_body_limit},
  };
}

}  // namespace kestrune::sidecar
