/*
 * Lets the signed-in user list, store and remove API keys for a fixed set of providers. Each
 * handler asks for the signed-in account before it looks at the request, so without one the answer
 * is 401 whatever else is wrong. A new key is checked, sealed by the key box and only then handed
 * to the repository. No handler sends a key back: the list gives provider names and times alone.
 */
#include "sidecar/routes/provider_key_routes.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/http/request_body.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/account_repository.h"
#include "sidecar/store/key_box.h"
#include "sidecar/store/provider_key_repository.h"

namespace kestrune::sidecar {

namespace {

// The refusal in store_key spells these names out by hand, so a change here needs the same change
// there.
constexpr std::string_view providers[] = {"openai", "anthropic", "google", "mistral", "groq", "together"};

// The comparison is exact and minds case: "openai" is found, "OpenAI" is not.
bool is_provider(std::string_view id) { return std::ranges::find(providers, id) != std::end(providers); }
// Both bounds are inclusive and are held against character_count, not against the size in bytes.
constexpr std::size_t shortest_key = 8;
constexpr std::size_t longest_key = 4096;

// One set of stores shared by the three handlers. The box is opened on a file inside the data
// folder, while accounts and sealed keys are in the database.
struct ProviderKeyStores {
  ProviderKeyStores(Database& database, const std::filesystem::path& data_folder)
      : accounts(database), keys(database), box(data_folder / key_box_file_name) {}
  AccountRepository accounts;
  ProviderKeyRepository keys;
  KeyBox box;
};

// The keys belong to the signed-in account; nobody signed in, nobody's keys.
Result<std::optional<ApiResponse>> refused_unless_signed_in(AccountRepository& accounts) {
  // The result has three readings: an error means the store failed, a response inside means refuse
  // with it, and nullopt means go on. Callers therefore test twice, first the Result and then the
  // optional.
  auto account = accounts.signed_in();
  if (!account) return failure(account.error());
  if (!*account) return ApiResponse::error(401, "NOT_SIGNED_IN", "Sign in to manage your API keys.");
  return std::nullopt;
}

Result<ApiResponse> list_keys(ProviderKeyStores& stores) {
  auto refused = refused_unless_signed_in(stores.accounts);
  if (!refused) return failure(refused.error());
  if (*refused) return **refused;
  auto listed = stores.keys.list();
  if (!listed) return failure(listed.error());
  nlohmann::json entries = nlohmann::json::array();
  for (const ProviderKeyEntry& entry : *listed)
    entries.push_back({{"provider", entry.provider}, {"configuredAt", entry.configured_at}});
  return ApiResponse::json({{"providers", entries}});
}

// No message here repeats the key: a refusal says what is wrong with it, never what it was.
Result<ApiResponse> store_key(ProviderKeyStores& stores, const ApiRequest& request) {
  auto refused = refused_unless_signed_in(stores.accounts);
  if (!refused) return failure(refused.error());
  if (*refused) return **refused;
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto provider = text_field(*body, {"provider"}, 100);
  if (!provider) return provider.error();
  if (!*provider || !is_provider(**provider))
    return bad_request("provider must be one of openai, anthropic, google, mistral, groq or together.");
  // Fetched as raw JSON so that a missing key and one of the wrong type get the same message,
  // which also states the allowed length.
  const nlohmann::json* key = find_field(*body, {"apiKey"});
  if (key == nullptr || !key->is_string())
    return bad_request("apiKey must be a text of " + std::to_string(shortest_key) + " to " +
                       std::to_string(longest_key) + " characters.");
  // Refers into body, which has to outlive it. The text is not trimmed, so spaces count towards
  // its length and are sealed with it.
  const std::string& text = key->get_ref<const std::string&>();
  std::size_t characters = character_count(text);
  if (characters < shortest_key || characters > longest_key)
    return bad_request("apiKey must be a text of " + std::to_string(shortest_key) + " to " +
                       std::to_string(longest_key) + " characters.");
  // Refuses a line break pasted along with the key, among others. The unsigned type keeps bytes of
  // 0x80 and above from counting as control characters.
  if (std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return bad_request("apiKey must not contain control characters.");
  // Sealing comes before storing, so a failure here leaves the repository untouched and the plain
  // text never reaches it.
  auto sealed = stores.box.seal(text);
  if (!sealed) return failure(sealed.error());
  if (auto stored = stores.keys.store(**provider, *sealed); !stored) return failure(stored.error());
  return ApiResponse::json({{"ok", true}, {"provider", **provider}}, 201);
}

Result<ApiResponse> remove_key(ProviderKeyStores& stores, const ApiRequest& request) {
  auto refused = refused_unless_signed_in(stores.accounts);
  if (!refused) return failure(refused.error());
  if (*refused) return **refused;
  auto provider = request.path_parameters.find("provider");
  if (provider == request.path_parameters.end() || !is_provider(provider->second))
    return not_found("Provider key");
  auto removed = stores.keys.remove(provider->second);
  if (!removed) return failure(removed.error());
  // A known provider without a stored key gets the same 404 as an unknown one.
  if (!*removed) return not_found("Provider key");
  // 204 promises no content, so the body and the other fields stay empty.
  return ApiResponse{204, "", "", {}};
}

}  // namespace

std::vector<Route> provider_key_routes(const RouteContext& context) {
  auto stores = std::make_shared<ProviderKeyStores>(context.database, context.runner.settings().data_folder);
  return {
      {HttpMethod::get, "/api/pro/byok-keys", [stores](const ApiRequest&) { return list_keys(*stores); }},
      {HttpMethod::post, "/api/pro/byok-keys",
       [stores](const ApiRequest& request) { return store_key(*stores, request); }},
      {HttpMethod::delete_, "/api/pro/byok-keys/:provider",
       [stores](const ApiRequest& request) { return remove_key(*stores, request); }},
  };
}

}  // namespace kestrune::sidecar
