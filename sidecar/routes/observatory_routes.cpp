/*
 * Answers one panel request with a snapshot of agent activity: tool call totals, counts by
 * adapter, the latest tool calls and audit entries, and two settings. tool_activity makes all its
 * reads first and builds the JSON afterwards, so a failed read gives an error and never a partly
 * filled panel. Nothing is kept between requests.
 */
#include "sidecar/routes/observatory_routes.h"

#include <nlohmann/json.hpp>

#include "sidecar/routes/config_routes.h"
#include "sidecar/store/audit_repository.h"
#include "sidecar/store/tool_call_repository.h"

namespace kestrune::sidecar {

namespace {

// Limits both lists, the tool calls and the audit entries, each on its own.
constexpr std::int64_t recent_entries = 50;

// Absent values stay absent, as the panel reads them.
void put_optional(nlohmann::json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

nlohmann::json tool_call_json(const ToolCallRecord& call) {
  nlohmann::json entry = {{"id", call.id},
                          {"run_id", call.run_id},
                          {"tool_name", call.tool_name},
                          {"scope_status", call.scope_status},
                          {"status", call.status},
                          {"created_at", call.created_at}};
  // These four keys are left out when they have no value, so a reader must test for them; the keys
  // above are present in each entry.
  put_optional(entry, "adapter", call.adapter);
  put_optional(entry, "target_path", call.target_path);
  put_optional(entry, "args_summary", call.args_summary);
  put_optional(entry, "destructive_match", call.destructive_match);
  return entry;
}

// The id goes out as text. A missing entity_id becomes an empty text, while a missing adapter
// leaves its key out.
nlohmann::json audit_json(const AuditEntry& entry) {
  nlohmann::json answer = {
      {"id", std::to_string(entry.id)},         {"ts", entry.ts},
      {"event_type", entry.event.type},         {"actor", entry.event.actor},
      {"entity_type", entry.event.entity_type}, {"entity_id", entry.event.entity_id.value_or("")},
      {"detail", entry.event.content}};
  put_optional(answer, "adapter", entry.event.adapter);
  return answer;
}

Result<ApiResponse> tool_activity(Database& database) {
  ToolCallRepository calls(database);
  auto totals = calls.totals();
  if (!totals) return failure(totals.error());
  auto by_adapter = calls.by_adapter();
  if (!by_adapter) return failure(by_adapter.error());
  auto recent = calls.recent(recent_entries);
  if (!recent) return failure(recent.error());
  auto audit = AuditRepository(database).query({"", std::nullopt, std::nullopt, recent_entries});
  if (!audit) return failure(audit.error());
  SettingsRepository settings(database);
  auto config = current_config(settings);
  if (!config) return failure(config.error());

  nlohmann::json recent_calls = nlohmann::json::array();
  for (const ToolCallRecord& call : *recent) recent_calls.push_back(tool_call_json(call));
  nlohmann::json recent_audit = nlohmann::json::array();
  for (const AuditEntry& entry : audit->records) recent_audit.push_back(audit_json(entry));
  // The auditEvents figure is the audit query's total, not the length of recentAudit. A setting
  // missing from the configuration is shown as false.
  return ApiResponse::json({
      {"totals",
       {{"toolCalls", totals->tool_calls},
        {"errors", totals->errors},
        {"outOfScope", totals->out_of_scope},
        {"destructive", totals->destructive},
        {"auditEvents", audit->total}}},
      {"byAdapter", *by_adapter},
      {"recentToolCalls", std::move(recent_calls)},
      {"recentAudit", std::move(recent_audit)},
      {"settings",
       {{"autopilot", config->value("autopilot", false)},
        {"unsafeCliMode", config->value("unsafeCliMode", false)}}},
  });
}

}  // namespace

std::vector<Route> observatory_routes(const RouteContext& context) {
  // The handler captures the database itself and not the context, which may be gone when a request
  // comes; the database must outlive the routes.
  Database& database = context.database;
  return {
      {HttpMethod::get, "/api/observatory/activity",
       [&database](const ApiRequest&) { return tool_activity(database); }},
  };
}

}  // namespace kestrune::sidecar
