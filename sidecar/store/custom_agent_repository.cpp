/*
 * Stores the user's custom agents in one SQLite table, with argument lists and capabilities kept
 * as JSON text. Writes turn the structured fields into JSON through json_text, and reads go
 * through read_agent, which accepts damaged JSON by falling back to empty, absent or false values.
 * Each method takes the connection for a single statement. The methods that change an existing
 * agent use RETURNING, so whether a row came back tells whether the id was there.
 */
#include "sidecar/store/custom_agent_repository.h"

#include <nlohmann/json.hpp>

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// Never throws: text that is not UTF-8 is replaced.
std::string json_text(const nlohmann::json& value) {
  // The indent of -1 writes everything on one line. The replace handler puts U+FFFD where the
  // library's default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// read_agent reads these columns by position, so a new column goes at the end or shifts its
// indexes. created_at is used for sorting alone and is not read back.
constexpr std::string_view select_agents =
    "SELECT id, display_name, command, args_template_json, output_format, context_file,"
    " health_check_args_json, capabilities_json, enabled FROM custom_agents";

// Rows written by an older or foreign writer may hold anything; what does not read as a list of
// texts counts as absent.
std::optional<std::vector<std::string>> text_list(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  // With exceptions turned off, malformed text parses to a discarded value. That is not an array,
  // so the next check covers it as well.
  nlohmann::json parsed = nlohmann::json::parse(*stored, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const nlohmann::json& entry : parsed) {
    // Entries that are not strings are dropped and the rest kept: ["-p", 3, "x"] reads as "-p" and
    // "x".
    if (entry.is_string()) texts.push_back(entry.get<std::string>());
  }
  return texts;
}

AgentCapabilities capabilities_from(const std::string& stored) {
  nlohmann::json parsed = nlohmann::json::parse(stored, nullptr, false);
  // A capability is on only for a JSON true. A missing key, a value such as 1 or "true", or text
  // that is not an object all read as false.
  auto flag = [&](const char* key) {
    if (!parsed.is_object()) return false;
    auto found = parsed.find(key);
    return found != parsed.end() && found->is_boolean() && found->get<bool>();
  };
  // Filled by position, so the order must stay that of the members of AgentCapabilities, and the
  // keys must be those capabilities_json writes.
  return {flag("streaming"), flag("resume"), flag("fileEditing"), flag("webSearch")};
}

std::string capabilities_json(const AgentCapabilities& capabilities) {
  return json_text(nlohmann::json{{"streaming", capabilities.streaming},
                                  {"resume", capabilities.resume},
                                  {"fileEditing", capabilities.file_editing},
                                  {"webSearch", capabilities.web_search}});
}

// No list is stored as NULL and an empty list as [], so text_list can give back the same
// distinction.
std::optional<std::string> list_json(const std::optional<std::vector<std::string>>& texts) {
  if (!texts) return std::nullopt;
  return json_text(nlohmann::json(*texts));
}

// A args_template that cannot be read becomes an empty list, while unreadable health check
// arguments become none, the same as if they had never been set.
CustomAgent read_agent(Statement& row) {
  return CustomAgent{row.text(0),
                     row.text(1),
                     row.text(2),
                     text_list(row.text(3)).value_or(std::vector<std::string>{}),
                     row.text(4),
                     row.optional_text(5),
                     text_list(row.optional_text(6)),
                     capabilities_from(row.text(7)),
                     row.integer(8) != 0};
}

}  // namespace

Result<std::vector<CustomAgent>> CustomAgentRepository::list() {
  return database_.with_connection([](Connection& connection) -> Result<std::vector<CustomAgent>> {
    // rowid settles the order of agents added with the same created_at.
    auto statement = connection.prepare(std::string(select_agents) + " ORDER BY created_at, rowid");
    if (!statement) return failure(statement.error());
    return collect_rows(*statement, read_agent);
  });
}

Result<std::optional<CustomAgent>> CustomAgentRepository::find(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<CustomAgent>> {
    auto statement = connection.prepare(std::string(select_agents) + " WHERE id = ?1");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(id).step();
    if (!row) return failure(row.error());
    if (!*row) return std::optional<CustomAgent>();
    // The values are read while the statement still stands on its row; another step would move it
    // on.
    return std::optional<CustomAgent>(read_agent(*statement));
  });
}

Result<void> CustomAgentRepository::create(const CustomAgent& agent) {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    // created_at is stamped here because CustomAgent has no such field. It fixes the agent's place
    // in list().
    auto statement = connection.prepare(
        "INSERT INTO custom_agents (id, display_name, command, args_template_json, output_format,"
        " context_file, health_check_args_json, capabilities_json, enabled, created_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (!statement) return failure(statement.error());
    return statement
        ->bind(agent.id, agent.display_name, agent.command, json_text(nlohmann::json(agent.args_template)),
               agent.output_format, agent.context_file, list_json(agent.health_check_args),
               capabilities_json(agent.capabilities), agent.enabled ? 1 : 0, now_iso8601())
        .run();
  });
}

Result<bool> CustomAgentRepository::replace(const CustomAgent& agent) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    // created_at is left alone, so a replaced agent keeps its place in list(). RETURNING 1 gives a
    // row for a matching id even if the new values equal the old ones, and SQLite applies the
    // update before it hands out that row, so one step is enough.
    auto statement = connection.prepare(
        "UPDATE custom_agents SET display_name = ?2, command = ?3, args_template_json = ?4,"
        " output_format = ?5, context_file = ?6, health_check_args_json = ?7, capabilities_json = ?8,"
        " enabled = ?9 WHERE id = ?1 RETURNING 1");
    if (!statement) return failure(statement.error());
    return statement
        ->bind(agent.id, agent.display_name, agent.command, json_text(nlohmann::json(agent.args_template)),
               agent.output_format, agent.context_file, list_json(agent.health_check_args),
               capabilities_json(agent.capabilities), agent.enabled ? 1 : 0)
        .step();
  });
}

// Returns true whenever the id exists, also if the agent was already in the wanted state.
Result<bool> CustomAgentRepository::set_enabled(std::string_view id, bool enabled) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    auto statement = connection.prepare("UPDATE custom_agents SET enabled = ?2 WHERE id = ?1 RETURNING 1");
    if (!statement) return failure(statement.error());
    return statement->bind(id, enabled ? 1 : 0).step();
  });
}

Result<bool> CustomAgentRepository::remove(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    // The returned row is the sign that something was deleted; an unknown id gives false, not an
    // error.
    auto statement = connection.prepare("DELETE FROM custom_agents WHERE id = ?1 RETURNING 1");
    if (!statement) return failure(statement.error());
    return statement->bind(id).step();
  });
}

}  // namespace kestrune::sidecar
