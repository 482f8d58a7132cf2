/*
 * Reads and changes the user's settings through one path, /api/config. A table of rules gives each
 * setting its type, limits and default, and both directions use it: a change must fit its rule to
 * be stored, and a stored value that no longer fits is answered as the default. A change is
 * checked whole first, then browser access is started if asked for, then the values are stored,
 * and last access is stopped or its sessions ended. The password goes its own way: it is handed to
 * the store as a hash and answered as set or not set.
 */
#include "sidecar/routes/config_routes.h"

#include <pwd.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "sidecar/browser/browser_access.h"
#include "sidecar/http/request_body.h"
#include "sidecar/store/audit_repository.h"
#include "sidecar/store/interface_languages.h"
#include "sidecar/store/settings_repository.h"

namespace kestrune::sidecar {

namespace {

constexpr std::string_view browser_access = "browserAccess";
constexpr std::string_view browser_access_password = browser_access_password_name;
constexpr std::size_t longest_password = 1024;
// Anyone who reaches the browser access address may guess it.
constexpr std::size_t shortest_password = 12;

// Characters as a person counts them: UTF-8 sequences, not bytes (nlohmann checked the encoding).
std::size_t characters_in(std::string_view text) {
  // Bytes of the form 10xxxxxx continue a character and are not counted. "é" is C3 A9 in UTF-8: C3
  // counts, A9 does not, which gives 1.
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

enum class SettingType { boolean, integer, text, choice };

// The limits mean something different per type. For an integer they are the lowest and highest
// value; for a text, maximum is the greatest length in bytes and minimum is not looked at; a
// choice uses just its choices. A text rule that leaves maximum at 0 accepts nothing but empty
// text. The fallback is answered without a check, so it must fit its own rule.
struct SettingRule {
  std::string_view key;
  SettingType type;
  nlohmann::json fallback;  // the value while the key was never written
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
  // Counted from minimum, not from zero. It must not be 0, since fits divides by it.
  std::int64_t step = 1;
  std::vector<std::string_view> choices = {};
  // Written, never read back: the page sends them, no answer carries them.
  bool write_only = false;
};

const std::vector<SettingRule>& setting_rules() {
  using enum SettingType;
  // Built on the first call and not changed afterwards, so the pointers find_rule returns into it
  // stay valid.
  static const std::vector<SettingRule> rules = {
      {"browserAccess", boolean, false},
      {"showSystemTray", boolean, true},
      {"taskTokenBudget", integer, 0, 0, 1'000'000'000},
      {"telemetry", boolean, true},
      {"desktopNotifications", boolean, true},
      {"autoModel", boolean, true},
      {"modelEscalation", boolean, true},
      {"maxAutoEscalations", integer, 2, 1, 3},
      {"rateLimitBehavior", choice, "fallback", 0, 0, 1, {"fallback", "wait", "fallback-to"}},
      {"rateLimitFallbackAdapter", text, "", 0, 200},
      {"learningMode", boolean, false},
      {"autoUpdate", boolean, true},
      {"updateChannel", choice, "stable", 0, 0, 1, {"stable", "preview"}},
      {"adversarialVerify", boolean, false},
      {"autopilot", boolean, false},
      {"unsafeCliMode", boolean, false},
      {"agentOutputStyle", choice, "concise", 0, 0, 1, {"concise", "verbose"}},
      {"sandboxEngine", choice, "worktree", 0, 0, 1, {"worktree", "docker", "qemu", "wsl"}},
      {"sandboxMemoryMB", integer, 2048, 256, 16384},
      {"sandboxCpus", integer, 2, 1, 16},
      {"sandboxNetworkPolicy", choice, "none", 0, 0, 1, {"none", "allowlist", "full"}},
      {"sandboxTimeout", integer, 30, 1, 120},
      {"sandboxWslDistro", text, "", 0, 200, 1, {}, true},
      {"sandboxDockerViaWsl", boolean, false, 0, 0, 1, {}, true},
      {language_setting,
       choice,
       std::string(default_language),
       0,
       0,
       1,
       {interface_languages.begin(), interface_languages.end()}},
  };
  return rules;
}

const SettingRule* find_rule(std::string_view key) {
  const auto& rules = setting_rules();
  auto found = std::ranges::find(rules, key, &SettingRule::key);
  return found == rules.end() ? nullptr : &*found;
}

bool fits(const SettingRule& rule, const nlohmann::json& value) {
  switch (rule.type) {
    case SettingType::boolean:
      return value.is_boolean();
    case SettingType::integer: {
      if (!value.is_number_integer()) return false;
      // An unsigned number too large for int64 turns negative here and so falls below the minimum,
      // which is 0 or more in each integer rule.
      std::int64_t number = value.get<std::int64_t>();
      // A rule with minimum 256 and step 256 would take 768 but not 700, since (700 - 256) % 256
      // is 188. The default step of 1 lets each number in range through.
      return number >= rule.minimum && number <= rule.maximum && (number - rule.minimum) % rule.step == 0;
    }
    case SettingType::text:
      return value.is_string() &&
             value.get_ref<const std::string&>().size() <= static_cast<std::size_t>(rule.maximum);
    case SettingType::choice:
      return value.is_string() &&
             std::ranges::find(rule.choices, value.get<std::string>()) != rule.choices.end();
  }
  return false;
}

// Words the refusal from the same rule that fits tests, so the two stay in step: sandboxCpus gives
// "sandboxCpus must be a whole number from 1 to 16."
std::string expectation(const SettingRule& rule) {
  std::string key(rule.key);
  switch (rule.type) {
    case SettingType::boolean:
      return key + " must be true or false.";
    case SettingType::integer:
      return key + " must be a whole number from " + std::to_string(rule.minimum) + " to " +
             std::to_string(rule.maximum) +
             (rule.step > 1 ? " in steps of " + std::to_string(rule.step) : "") + ".";
    case SettingType::text:
      return key + " must be a text of at most " + std::to_string(rule.maximum) + " bytes.";
    case SettingType::choice: {
      std::string choices;
      for (std::string_view choice : rule.choices)
        choices += (choices.empty() ? "\"" : ", \"") + std::string(choice) + "\"";
      return key + " must be one of " + choices + ".";
    }
  }
  return key + " has an unexpected value.";
}

// A distribution name starts with a letter or digit followed by letters, digits, '_', '.' or '-'.
bool is_distribution_name(std::string_view name) {
  if (name.empty()) return true;  // no distribution chosen
  if (!std::isalnum(static_cast<unsigned char>(name.front()))) return false;
  return std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  });
}

std::string home_path() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? home : "/";
}

// The full name from the account's GECOS field, when the system has one.
std::optional<std::string> user_full_name() {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 and leaves found null when the user has no entry, so both are tested. An
  // entry too large for the buffer gives a non-zero return and also ends as no name.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_gecos == nullptr)
    return std::nullopt;
  // The name comes before the first comma: "Full Name,Room 4" gives "Full Name". Without a comma
  // find returns npos and the whole field is taken. The field points into the local buffer, so the
  // name has to be copied out before returning.
  std::string name =
      trimmed(std::string_view(found->pw_gecos).substr(0, std::string_view(found->pw_gecos).find(',')));
  if (name.empty()) return std::nullopt;
  return name;
}

// The switches that change what agents may do without a person's say: each change of one is kept
// in the audit record.
struct AuditedSwitch {
  std::string_view key;
  std::string_view event;  // the entry's type, followed by "_enabled" or "_disabled"
  std::string_view name;   // as the content line names it
};

// Each key here needs a boolean rule in setting_rules, because audit_switch_change takes the
// switch's default from that rule.
constexpr std::array<AuditedSwitch, 2> audited_switches = {{
    {"autopilot", "autopilot", "Autopilot"},
    {"unsafeCliMode", "unsafe_cli_mode", "Unsafe CLI mode"},
}};

// Compares what the switch means before and after, not the stored text. A switch that was never
// written counts as its default, so storing false for an unwritten autopilot leaves no entry.
// Turning unsafeCliMode on records unsafe_cli_mode_enabled with {"from":false,"to":true}.
Result<void> audit_switch_change(Connection& connection, std::string_view key,
                                 const std::optional<std::string>& before, const std::string& after) {
  auto audited = std::ranges::find(audited_switches, key, &AuditedSwitch::key);
  if (audited == audited_switches.end()) return {};
  auto flag = [&](const std::optional<std::string>& text) {
    // Parsing without exceptions turns unreadable text into a discarded value, which is no boolean
    // and so counts as off.
    nlohmann::json value = text ? nlohmann::json::parse(*text, nullptr, false) : find_rule(key)->fallback;
    return value.is_boolean() && value.get<bool>();
  };
  bool was_on = flag(before), on = flag(after);
  if (was_on == on) return {};
  return append_audit_event(connection, {std::string(audited->event) + (on ? "_enabled" : "_disabled"),
                                         "user", std::nullopt, "setting", std::string(key),
                                         std::string(audited->name) + (on ? " switched on" : " switched off"),
                                         nlohmann::json{{"from", was_on}, {"to", on}}.dump()});
}

Result<std::string> hash_password(const std::string& password) {
  std::array<char, crypto_pwhash_STRBYTES> hash{};
  if (crypto_pwhash_str(hash.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return failure("Cannot hash the browser access password: out of memory");
  }
  // The text ends at a null byte and carries its own salt and cost settings, so one password
  // hashes differently each time and the salt needs no place of its own.
  return std::string(hash.data());
}

Result<ApiResponse> change_config(SettingsRepository& settings, BrowserAccess& browser,
                                  const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();

  SettingsChange change;
  change.on_changed = audit_switch_change;
  std::optional<bool> browser_access_after;
  bool password_set = false;
  bool password_removed = false;
  for (const auto& [key, value] : body->items()) {
    // current_config adds these three to its answer although they have no rule, so a client that
    // sends the whole answer back is refused.
    if (key == "homePath" || key == "userName" || key == "browserAccessPasswordSet") {
      return bad_request(key + " cannot be changed.", "READ_ONLY_SETTING");
    }
    if (key == browser_access_password) {
      if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
        password_removed = true;
        // The key is put in the map with an empty value to mark a removal; a request that does not
        // mention the password leaves the map without it.
        change.password_hashes[std::string(browser_access_password)] = std::nullopt;
        continue;
      }
      // The upper limit counts bytes and the lower one characters: twelve two-byte letters are 24
      // bytes and pass.
      if (!value.is_string() || value.get_ref<const std::string&>().size() > longest_password ||
          characters_in(value.get_ref<const std::string&>()) < shortest_password) {
        return bad_request(
            "browserAccessPassword must be a text of 12 characters up to 1024 bytes, or null to remove it.",
            "INVALID_SETTING");
      }
      auto hash = hash_password(value.get<std::string>());
      if (!hash) return failure(hash.error());
      password_set = true;
      change.password_hashes[std::string(browser_access_password)] = std::move(*hash);
      continue;
    }
    const SettingRule* rule = find_rule(key);
    if (rule == nullptr) return bad_request("Unknown setting: " + key + ".", "UNKNOWN_SETTING");
    if (!fits(*rule, value)) return bad_request(expectation(*rule), "INVALID_SETTING");
    if (key == "sandboxWslDistro" && !is_distribution_name(value.get_ref<const std::string&>())) {
      return bad_request("sandboxWslDistro is not a valid WSL distribution name.", "INVALID_SETTING");
    }
    if (key == browser_access) browser_access_after = value.get<bool>();
    change.values[key] = dump_json(value);
  }

  // Removing the password also switches browser access off, even when the same request asks for it
  // on, because this runs after the loop and overwrites both values.
  if (password_removed) browser_access_after = false;
  if (password_removed) change.values[std::string(browser_access)] = "false";

  // Switched on only once its port is bound: a taken port is refused and nothing is stored.
  bool was_on = browser.enabled();
  if (browser_access_after.value_or(false) && !was_on) {
    if (auto enabled = browser.enable(); !enabled) {
      return ApiResponse::error(409, "BROWSER_ACCESS_PORT_UNAVAILABLE", enabled.error());
    }
  }
  if (auto applied = settings.apply(change); !applied) {
    // Takes back the enable above, so a failed write does not leave access running that the stored
    // settings do not show.
    if (!was_on) browser.disable();
    return failure(applied.error());
  }
  // nullopt is not equal to false, so a request that says nothing about browser access leaves it
  // alone. This comes after the write, so that a failed write does not stop access that was on.
  if (browser_access_after == false) browser.disable();
  // Sessions begun under the old password must not outlast it.
  if (password_set || password_removed) browser.end_sessions();
  auto config = current_config(settings);
  if (!config) return failure(config.error());
  return ApiResponse::json(*config);
}

}  // namespace

Result<nlohmann::json> current_config(SettingsRepository& settings) {
  auto stored = settings.stored_values();
  if (!stored) return failure(stored.error());
  nlohmann::json config = nlohmann::json::object();
  // Goes by the rules rather than by what is stored, so a stored key without a rule is left out
  // and a setting never written still appears with its default.
  for (const SettingRule& rule : setting_rules()) {
    if (rule.write_only) continue;
    auto value = stored->find(rule.key);
    nlohmann::json parsed =
        value == stored->end() ? rule.fallback : nlohmann::json::parse(value->second, nullptr, false);
    // A value a newer rule no longer accepts reads as the default rather than breaking readers.
    config[std::string(rule.key)] = fits(rule, parsed) ? parsed : rule.fallback;
  }
  // Whether a password is set, never the password: browser access may be on before one exists,
  // and then admits nobody.
  auto has_password = settings.has_password(browser_access_password);
  if (!has_password) return failure(has_password.error());
  config["browserAccessPasswordSet"] = *has_password;
  config["homePath"] = home_path();
  if (auto name = user_full_name()) config["userName"] = *name;
  return config;
}

std::vector<Route> config_routes(const RouteContext& context) {
  auto settings = std::make_shared<SettingsRepository>(context.database);
  // The patch handler captures this reference, so the browser access object must outlive the
  // routes.
  BrowserAccess& browser = context.browser_access;
  return {
      {HttpMethod::get, "/api/config",
       [settings](const ApiRequest&) -> Result<ApiResponse> {
         auto config = current_config(*settings);
         if (!config) return failure(config.error());
         return ApiResponse::json(*config);
       }},
      {HttpMethod::patch, "/api/config",
       [settings, &browser](const ApiRequest& request) {
         return change_config(*settings, browser, request);
       }},
  };
}

}  // namespace kestrune::sidecar
