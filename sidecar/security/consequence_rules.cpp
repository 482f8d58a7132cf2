/*
 * Checks, reads and writes a project's rules in .kestrune/consequences.json and shapes them for
 * display and for matching. Reading runs the file through checked_rules, which stops at the first
 * problem, so one bad rule refuses the whole list. Writing stores what it is given, so the caller
 * has to check the rules first. enabled_rules also relies on checked rules. The flag in
 * RulesFileProblem is true when the file's content or kind is at fault or it cannot be read, and
 * false for a refused link or a failed write.
 */
#include "sidecar/security/consequence_rules.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <sstream>

#include "common/untrusted_json.h"
#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::array<std::string_view, 6> categories = {"scope_violation",   "destructive_command",
                                                        "secret_access",     "network_exfiltration",
                                                        "pattern_violation", "blast_radius_exceeded"};
// Ordered from mildest to gravest: severity_rank returns the position, so a new entry must go in
// at its rank.
constexpr std::array<std::string_view, 4> severities = {"low", "medium", "high", "critical"};
constexpr std::array<std::string_view, 5> actions = {"flag", "escalate_hitl", "block_merge", "reduce_trust",
                                                     "kill_task"};
constexpr std::string_view id_prefix = "project:";
constexpr std::size_t longest_rule_text = 2000;

// The type test must come first, because get_ref throws on a value that is not a string.
template <std::size_t N>
bool rule_one_of(const std::array<std::string_view, N>& choices, const Json& value) {
  return value.is_string() &&
         std::ranges::find(choices, value.get_ref<const std::string&>()) != choices.end();
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so an "é" stored in two
// bytes counts once and limits do not depend on the script used.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The limit of 128 includes the eight bytes of the prefix, which leaves 1 to 120 for the rest.
bool valid_id(std::string_view id) {
  if (!id.starts_with(id_prefix) || id.size() == id_prefix.size() || id.size() > 128) return false;
  return std::ranges::all_of(id.substr(id_prefix.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Returns the message to show, or nothing when the text is fine. An absent key and a null are both
// fine.
std::optional<std::string> optional_text_problem(const Json& rule, std::string_view key,
                                                 std::string_view where) {
  auto found = rule.find(key);
  if (found == rule.end() || found->is_null()) return std::nullopt;
  if (!found->is_string() || characters(found->get_ref<const std::string&>()) > longest_rule_text)
    return std::string(where) + std::string(key) + " must be text of at most " +
           std::to_string(longest_rule_text) + " characters.";
  return std::nullopt;
}

// Unlike the optional texts, null is refused here. The later reads with value("enabled", true) use
// the default only for an absent key and throw on null.
std::optional<std::string> boolean_problem(const Json& object, std::string_view key, std::string_view where) {
  auto found = object.find(key);
  if (found == object.end() || found->is_boolean()) return std::nullopt;
  return std::string(where) + std::string(key) + " must be true or false.";
}

// The first problem of one rule, named by its position from 1.
std::optional<std::string> rule_problem(const Json& rule, std::size_t position, std::set<std::string>& ids) {
  // `ids` is shared by all calls for one list and collects the ids seen so far, which is how a
  // duplicate is noticed.
  std::string where = "Rule " + std::to_string(position) + ": ";
  if (!rule.is_object()) return where + "must be an object.";
  auto id = rule.find("id");
  if (id == rule.end() || !id->is_string() || !valid_id(id->get_ref<const std::string&>()))
    return where + "id must be \"project:\" followed by lower-case letters, digits and hyphens.";
  if (!ids.insert(id->get<std::string>()).second)
    return where + "id " + id->get<std::string>() + " is used by an earlier rule.";
  auto name = rule.find("name");
  // A name made up only of blanks counts as missing. It matters beyond display, since
  // enabled_rules uses the name as the pattern when a rule has none.
  if (name == rule.end() || !name->is_string() ||
      name->get_ref<const std::string&>().find_first_not_of(" \t\r\n") == std::string::npos ||
      characters(name->get_ref<const std::string&>()) > longest_rule_name)
    return where + "name is required and holds at most " + std::to_string(longest_rule_name) + " characters.";
  if (auto problem = optional_text_problem(rule, "description", where)) return problem;
  auto trigger = rule.find("trigger");
  if (trigger == rule.end() || !trigger->is_object()) return where + "trigger must be an object.";
  // An absent key yields null, which rule_one_of refuses, so one test covers both a missing and a
  // wrong value. The severity and the action below work the same way.
  if (!rule_one_of(categories, trigger->value("anomaly_category", Json())))
    return where + "trigger.anomaly_category must be one of the anomaly categories.";
  if (!rule_one_of(severities, trigger->value("severity_min", Json())))
    return where + "trigger.severity_min must be low, medium, high or critical.";
  if (auto problem = optional_text_problem(*trigger, "pattern", where + "trigger.")) return problem;
  auto response = rule.find("response");
  if (response == rule.end() || !response->is_object()) return where + "response must be an object.";
  if (!rule_one_of(actions, response->value("action", Json())))
    return where + "response.action must be flag, escalate_hitl, block_merge, reduce_trust or kill_task.";
  if (auto problem = boolean_problem(*response, "notify", where + "response.")) return problem;
  if (auto problem = boolean_problem(rule, "overridable", where)) return problem;
  if (auto problem = boolean_problem(rule, "enabled", where)) return problem;
  return std::nullopt;
}

// The text under `key`, empty when absent, null or not text.
std::string text_of(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

RulesFileProblem rule_refused(std::string message) { return {false, std::move(message)}; }

// The ".kestrune" folder, refused when it (or the file in it) is a link: a link could send the
// read or the write anywhere on the machine.
std::expected<fs::path, RulesFileProblem> rules_file(const fs::path& project_folder) {
  // symlink_status examines the link itself, not its target. A path that does not exist is no link
  // and passes, so a project without rules gets its path back and the callers deal with the
  // absence.
  fs::path folder = project_folder / ".kestrune";
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(folder, error)))
    return std::unexpected(
        rule_refused("The project's .kestrune folder is a link; its rules are not read or written."));
  fs::path file = folder / "consequences.json";
  if (fs::is_symlink(fs::symlink_status(file, error)))
    return std::unexpected(
        rule_refused("The project's .kestrune/consequences.json is a link; it is not read or written."));
  return file;
}

}  // namespace

// "low" gives 0 and "critical" 3. Unknown text gives -1, below every real severity, so callers
// that compare ranks must allow for it.
int severity_rank(std::string_view severity) {
  auto found = std::ranges::find(severities, severity);
  return found == severities.end() ? -1 : static_cast<int>(found - severities.begin());
}

// Returns a cleaned copy and leaves the input as it was. Nothing is returned in part: either the
// whole list passes or the first message comes back.
std::expected<Json, std::string> checked_rules(const Json& rules) {
  if (!rules.is_array()) return std::unexpected("rules must be a list.");
  if (rules.size() > most_project_rules)
    return std::unexpected("A project holds at most " + std::to_string(most_project_rules) + " rules.");
  std::set<std::string> ids;
  Json kept = Json::array();
  for (std::size_t index = 0; index < rules.size(); ++index) {
    if (auto problem = rule_problem(rules[index], index + 1, ids)) return std::unexpected(*problem);
    Json rule = rules[index];
    // rule_answer adds these top-level keys for display. Dropping them lets an answer be sent back
    // without its derived copies being stored. trigger.pattern is a separate key and stays.
    for (const char* answer_only : {"pattern", "severity", "action"}) rule.erase(answer_only);
    kept.push_back(std::move(rule));
  }
  return kept;
}

std::expected<Json, RulesFileProblem> read_project_rules(const fs::path& project_folder) {
  auto file = rules_file(project_folder);
  if (!file) return std::unexpected(file.error());
  std::error_code error;
  // A project without the file has no rules, which is not an error.
  if (!fs::exists(*file, error)) return Json::array();
  if (!fs::is_regular_file(*file, error))
    return std::unexpected(RulesFileProblem{true, ".kestrune/consequences.json is not a file."});
  std::ifstream in(*file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that could not be opened shows here, as its stream is already in a failed state.
  if (!in) return std::unexpected(RulesFileProblem{true, ".kestrune/consequences.json cannot be read."});
  Json stored = parse_untrusted_json<Json>(text.str());
  if (stored.is_discarded() || !stored.is_object() || !stored.contains("rules"))
    return std::unexpected(
        RulesFileProblem{true, ".kestrune/consequences.json is not a JSON object with a rules list."});
  // The file can be edited by hand, so it gets the full check on each read, and the message names
  // the offending rule by position.
  auto rules = checked_rules(stored["rules"]);
  if (!rules) return std::unexpected(RulesFileProblem{true, ".kestrune/consequences.json: " + rules.error()});
  return *rules;
}

std::expected<void, RulesFileProblem> write_project_rules(const fs::path& project_folder, const Json& rules) {
  auto file = rules_file(project_folder);
  if (!file) return std::unexpected(file.error());
  std::error_code error;
  fs::create_directories(file->parent_path(), error);
  if (error)
    return std::unexpected(rule_refused("Cannot make the project's .kestrune folder: " + error.message()));
  // A fresh name for each write keeps two writers off each other's half-written file. Being in the
  // same folder, it can be renamed over the rules in one step, so a reader finds either the old
  // list or the new one.
  fs::path temporary = file->parent_path() / (".consequences-" + new_record_id("write") + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << Json{{"rules", rules}}.dump(2) << '\n';
    // Closed before the test so that an error in the last flush counts too.
    out.close();
    if (!out) {
      fs::remove(temporary, error);
      return std::unexpected(rule_refused("Cannot write the project's rules."));
    }
  }
  fs::rename(temporary, *file, error);
  if (error) {
    // A second error code, because the message below still needs the reason the rename failed.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(rule_refused("Cannot store the project's rules: " + error.message()));
  }
  return {};
}

// The top-level "pattern" holds the rule's name, not trigger.pattern, which stays inside the
// trigger. A missing "enabled" is spelled out as true, the same default enabled_rules applies.
Json rule_answer(const Json& rule) {
  Json answer = rule;
  answer["pattern"] = text_of(rule, "name");
  answer["severity"] = rule.contains("trigger") ? text_of(rule["trigger"], "severity_min") : "";
  answer["action"] = rule.contains("response") ? text_of(rule["response"], "action") : "";
  answer["enabled"] = rule.value("enabled", true);
  return answer;
}

// Takes only rules that passed checked_rules: indexing a const object with an absent key is
// undefined, and value() throws when the type is wrong.
std::vector<ConsequenceRule> enabled_rules(const Json& rules) {
  std::vector<ConsequenceRule> enabled;
  for (const Json& rule : rules) {
    if (!rule.value("enabled", true)) continue;
    const Json& trigger = rule["trigger"];
    // Read with text_of because the check lets a null pattern through, on which value() would
    // throw. A rule named "rm -rf" with no pattern is matched by "rm -rf".
    std::string pattern = text_of(trigger, "pattern");
    enabled.push_back({rule.value("id", ""), rule.value("name", ""), trigger.value("anomaly_category", ""),
                       trigger.value("severity_min", ""), rule["response"].value("action", ""),
                       pattern.empty() ? rule.value("name", "") : pattern, true});
  }
  return enabled;
}

}  // namespace kestrune::sidecar
