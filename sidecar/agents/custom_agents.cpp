/*
 * Turns a request body into a custom agent record, turns a record back into JSON, and tries a
 * record's command out. Each field has a small reader that returns either a value or a finished
 * error response; custom_agent_from_body runs them in turn and stops at the first refusal, so a
 * caller gets a whole record or one message. The same command rules also tell a WSL command from a
 * local one.
 */
#include "sidecar/agents/custom_agents.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "sidecar/agents/agent_command.h"

namespace kestrune::sidecar {

namespace {

constexpr std::string_view invalid_agent = "INVALID_CUSTOM_AGENT";
constexpr std::size_t longest_context_file_name = 255;

ApiResponse agent_refused(std::string_view message) { return bad_request(message, invalid_agent); }

// Works on bytes: 0x1f and 0x7f count as control characters, a space does not, and the bytes of
// multi-byte UTF-8 characters pass. Without the unsigned cast those bytes could be negative and
// look smaller than 0x20.
bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

bool is_distribution_character(char c) {
  // isalnum is undefined for negative values other than EOF, hence the cast.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

Checked<std::string> display_name(const nlohmann::json& body) {
  auto name = body.find("displayName");
  if (name == body.end() || !name->is_string())
    return std::unexpected(agent_refused("displayName is required."));
  std::string trimmed_name = trimmed(name->get_ref<const std::string&>());
  // The length is taken after trimming, so a name of blanks counts as 0 and is refused.
  std::size_t length = character_count(trimmed_name);
  if (length == 0 || length > longest_agent_name)
    return std::unexpected(agent_refused("displayName must be 1 to 100 characters."));
  return trimmed_name;
}

Checked<std::string> command(const nlohmann::json& body) {
  auto value = body.find("command");
  if (value == body.end() || !value->is_string())
    return std::unexpected(agent_refused("command is required."));
  std::string text = trimmed(value->get_ref<const std::string&>());
  if (text.empty()) return std::unexpected(agent_refused("command is required."));
  if (has_control_character(text))
    return std::unexpected(agent_refused("command must not hold control characters."));
  // Text without a slash is a name to look up on PATH, unless it starts with "wsl:", which must
  // pass the full WSL form. So "tool" and "/opt/tool" are accepted, while "bin/tool" and
  // "wsl:Ubuntu" are refused.
  bool program_name = text.find('/') == std::string::npos && !text.starts_with("wsl:");
  // A relative path would depend on the folder the agent happens to start in.
  if (!program_name && text.front() != '/' && !is_wsl_command(text)) {
    return std::unexpected(agent_refused(
        "command must be a program name found on PATH, an absolute path, or wsl:<distro>:<Linux path>."));
  }
  return text;
}

// A list of texts of at most `most_agent_arguments` entries; none when the key is absent or null.
Checked<std::optional<std::vector<std::string>>> argument_list(const nlohmann::json& body, const char* key) {
  // Two layers of result: the outer one carries a refusal, the inner one tells a missing or null
  // key from a list that is present but empty.
  auto value = body.find(key);
  if (value == body.end() || value->is_null()) return std::optional<std::vector<std::string>>();
  std::string name(key);
  if (!value->is_array() ||
      !std::ranges::all_of(*value, [](const nlohmann::json& entry) { return entry.is_string(); }))
    return std::unexpected(agent_refused(name + " must be a list of texts."));
  if (value->size() > most_agent_arguments)
    return std::unexpected(agent_refused(name + " may hold at most 64 arguments."));
  return std::optional(value->get<std::vector<std::string>>());
}

// Flags missing from the object keep the defaults of AgentCapabilities, and keys other than the
// four are ignored. Unlike the object itself, a single flag may not be null.
Checked<AgentCapabilities> capabilities(const nlohmann::json& body) {
  auto value = body.find("capabilities");
  AgentCapabilities flags;
  if (value == body.end() || value->is_null()) return flags;
  if (!value->is_object())
    return std::unexpected(agent_refused("capabilities must be an object of four booleans."));
  // Pairs each JSON key with the address of its field, so one loop checks and stores the four of
  // them.
  for (auto [key, flag] :
       {std::pair{"streaming", &flags.streaming}, std::pair{"resume", &flags.resume},
        std::pair{"fileEditing", &flags.file_editing}, std::pair{"webSearch", &flags.web_search}}) {
    auto entry = value->find(key);
    if (entry == value->end()) continue;
    if (!entry->is_boolean())
      return std::unexpected(agent_refused(std::string("capabilities.") + key + " must be true or false."));
    *flag = entry->get<bool>();
  }
  return flags;
}

}  // namespace

// Splits at the first colon after the prefix: "wsl:Ubuntu:/usr/bin/tool" gives "Ubuntu" and
// "/usr/bin/tool". The distribution must begin with a letter or digit and the path must be
// absolute and longer than "/" alone.
bool is_wsl_command(std::string_view command) {
  constexpr std::string_view prefix = "wsl:";
  if (!command.starts_with(prefix)) return false;
  std::string_view rest = command.substr(prefix.size());
  std::size_t colon = rest.find(':');
  // An empty distribution is refused here, which is also what makes front() below valid.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view distribution = rest.substr(0, colon);
  std::string_view linux_path = rest.substr(colon + 1);
  return std::isalnum(static_cast<unsigned char>(distribution.front())) &&
         std::ranges::all_of(distribution, is_distribution_character) && linux_path.size() >= 2 &&
         linux_path.front() == '/';
}

// Builds a fresh record and takes just two things from `base`: the id, and the enabled flag when
// the body has none. Other optional fields left out of the body fall back to defaults, not to the
// base's values, so an update has to send the whole agent.
Checked<CustomAgent> custom_agent_from_body(const nlohmann::json& body, const CustomAgent& base) {
  CustomAgent agent;
  // The id comes from the base, so an "id" in the body has no effect.
  agent.id = base.id;

  auto name = display_name(body);
  if (!name) return std::unexpected(name.error());
  agent.display_name = std::move(*name);

  auto program = command(body);
  if (!program) return std::unexpected(program.error());
  agent.command = std::move(*program);

  auto arguments = argument_list(body, "argsTemplate");
  if (!arguments) return std::unexpected(arguments.error());
  // A missing template becomes an empty list, meaning the program gets no arguments from it.
  agent.args_template = arguments->value_or(std::vector<std::string>{});
  // The runner fills in only {{prompt}} and {{model}}; any other marker would reach the tool as
  // written, which is never what the user meant.
  if (auto marker = unknown_template_marker(agent.args_template)) {
    return std::unexpected(agent_refused("argsTemplate holds the unknown marker " + *marker +
                                         "; only {{prompt}} and {{model}} are filled in."));
  }

  auto format = choice_field(body, {"outputFormat"}, {"text", "json", "ndjson"});
  if (!format)
    return std::unexpected(agent_refused("outputFormat must be \"text\", \"json\" or \"ndjson\"."));
  agent.output_format = format->value_or("text");

  // The outer result is the validity check and the inner optional says whether a name was given,
  // hence the double dereference below.
  auto context_file = text_field(body, {"contextFile"}, longest_context_file_name);
  if (!context_file)
    return std::unexpected(agent_refused("contextFile must be a file name of at most 255 bytes, or null."));
  if (*context_file && has_control_character(**context_file))
    return std::unexpected(agent_refused("contextFile must not hold control characters."));
  // A name of blanks alone is treated as no context file rather than refused.
  if (*context_file && !trimmed(**context_file).empty()) agent.context_file = trimmed(**context_file);

  auto health_check = argument_list(body, "healthCheckArgs");
  if (!health_check) return std::unexpected(health_check.error());
  // Stored as an optional so that an unset list, which means "--version" when probing, stays
  // distinct from an empty one.
  agent.health_check_args = std::move(*health_check);

  auto flags = capabilities(body);
  if (!flags) return std::unexpected(flags.error());
  agent.capabilities = *flags;

  auto enabled = boolean_field(body, {"enabled"});
  if (!enabled) return std::unexpected(agent_refused("enabled must be true or false."));
  agent.enabled = enabled->value_or(base.enabled);
  return agent;
}

nlohmann::json custom_agent_json(const CustomAgent& agent) {
  // Starts as null and is replaced only when a list is set, so an empty list comes out as [] and
  // reading the JSON back keeps the difference.
  nlohmann::json health_check = nullptr;
  if (agent.health_check_args) health_check = *agent.health_check_args;
  return {{"id", agent.id},
          {"displayName", agent.display_name},
          {"command", agent.command},
          {"argsTemplate", agent.args_template},
          {"outputFormat", agent.output_format},
          {"contextFile", nullable(agent.context_file)},
          {"healthCheckArgs", health_check},
          {"capabilities",
           {{"streaming", agent.capabilities.streaming},
            {"resume", agent.capabilities.resume},
            {"fileEditing", agent.capabilities.file_editing},
            {"webSearch", agent.capabilities.web_search}}},
          {"enabled", agent.enabled}};
}

// Runs the agent's command with its health check arguments in a scratch folder, under the time
// limits of the settings, and returns the outcome.
ToolCheck check_custom_agent(const CustomAgent& agent, const AgentCheckSettings& settings) {
  // A WSL command can be saved but is not started here; the check fails at once with the fixed
  // message.
  if (is_wsl_command(agent.command)) return {false, std::string(wsl_only_on_windows)};
  std::vector<std::string> argv = {agent.command};
  // Uses the same "--version" default as the adapter's version_probe; the two should change
  // together.
  std::vector<std::string> arguments =
      agent.health_check_args.value_or(std::vector<std::string>{"--version"});
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return check_tool_in_scratch_folder(argv, {settings.test_timeout, settings.stop_grace, std::nullopt});
}

}  // namespace kestrune::sidecar
