/*
 * Stores the interface language sent by the page and echoes it back. The code is checked against
 * the supported languages before anything is written.
 */
#include "sidecar/routes/i18n_routes.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "sidecar/http/request_body.h"
#include "sidecar/store/interface_languages.h"
#include "sidecar/store/settings_repository.h"

namespace kestrune::sidecar {

namespace {

// Joins the codes for the refusal message; two codes "en" and "de" would give "en, de", with no
// comma at either end.
std::string language_list() {
  std::string list;
  for (std::string_view code : interface_languages) {
    if (!list.empty()) list += ", ";
    list += code;
  }
  return list;
}

Result<ApiResponse> change_language(SettingsRepository& settings, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  const nlohmann::json* code = find_field(*body, {"code"});
  // The order counts: the null test guards the type test, and get_ref throws unless the value is a
  // string.
  if (code == nullptr || !code->is_string() || !is_interface_language(code->get_ref<const std::string&>())) {
    return bad_request("code must be one of the supported language codes: " + language_list() + ".",
                       "UNSUPPORTED_LANGUAGE");
  }
  SettingsChange change;
  // The setting is kept as JSON text, so the code is stored with its quotes.
  change.values[std::string(language_setting)] = dump_json(*code);
  if (auto applied = settings.apply(change); !applied) return failure(applied.error());
  return ApiResponse::json({{"code", *code}});
}

}  // namespace

std::vector<Route> i18n_routes(const RouteContext& context) {
  auto settings = std::make_shared<SettingsRepository>(context.database);
  return {
      {HttpMethod::patch, "/api/i18n/language",
       [settings](const ApiRequest& request) { return change_language(*settings, request); }},
  };
}

}  // namespace kestrune::sidecar
