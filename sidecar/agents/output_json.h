// Small readers of the JSON events the agents print, shared by their decoders.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/agents/agent_output.h"

namespace kestrune::sidecar::output_json {

// Keeps the agent's order of arguments for the tool calls' summaries.
using Json = nlohmann::ordered_json;

// The line as a JSON object, or none for any other line.
std::optional<Json> object_of_line(std::string_view line);
// The line as a JSON object; any other line that is not blank is the agent's own text and goes to
// events as such.
std::optional<Json> object_or_text_event(std::string_view line, std::vector<AgentEvent>& events);

std::string text(const Json& object, std::string_view key);
std::int64_t count(const Json& object, std::string_view key);
const Json* object(const Json& holder, std::string_view key);

// The usual names of token counts and cost in a usage object.
AgentUsage usage_of(const Json& usage);
// The usage of a tool whose input count includes the input read from the cache (codex, gemini).
AgentUsage usage_of_cache_inclusive(const Json& usage);

AgentEvent text_event(std::string text);
AgentEvent result_event(std::string text);
AgentEvent error_event(std::string text);
AgentEvent usage_event(const AgentUsage& usage);
AgentEvent call_event(ReportedToolCall call);
AgentEvent tool_result_event(std::string call_key, bool error);

}  // namespace kestrune::sidecar::output_json
