/*
 * Turns one line of agent output into JSON and reads fields from it without failing on absent or
 * mistyped ones, then wraps what was found as AgentEvent values. A decoder first calls
 * object_or_text_event, picks fields with the small readers and ends with one of the event
 * builders. Nothing is kept between calls, so state that spans lines belongs to the decoder.
 */
#include "sidecar/agents/output_json.h"

#include <algorithm>

#include "common/untrusted_json.h"

namespace kestrune::sidecar::output_json {

std::optional<Json> object_of_line(std::string_view line) {
  std::size_t start = line.find_first_not_of(" \t");
  // Checking the first character spares ordinary text a parse and rules out arrays and bare
  // values.
  if (start == std::string_view::npos || line[start] != '{') return std::nullopt;
  Json parsed = parse_untrusted_json<Json>(line.substr(start));
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<Json> object_or_text_event(std::string_view line, std::vector<AgentEvent>& events) {
  auto event = object_of_line(line);
  // A line that looks like JSON but does not parse to an object also ends up here as text, with
  // its indentation kept.
  if (!event && line.find_first_not_of(" \t\r\n") != std::string_view::npos)
    events.push_back(text_event(std::string(line)));
  return event;
}

// An absent key and a value of another type both read as empty, so callers can compare the result
// directly.
std::string text(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t count(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return 0;
  double value = found->get<double>();
  // The bound keeps the cast within range and below the point where a double loses whole numbers.
  // Negative counts become 0 and 12.7 becomes 12.
  return value > 0 && value < 1e15 ? static_cast<std::int64_t>(value) : 0;
}

// The pointer leads into holder and is valid only while holder lives unchanged.
const Json* object(const Json& holder, std::string_view key) {
  auto found = holder.find(key);
  return found != holder.end() && found->is_object() ? &*found : nullptr;
}

AgentUsage usage_of(const Json& usage) {
  // A zero counts as not found: with input_tokens 0 and prompt_tokens 40 the result is 40.
  auto first = [&](std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
      if (std::int64_t value = count(usage, key)) return value;
    }
    return std::int64_t{0};
  };
  AgentUsage read;
  read.input_tokens = first({"input_tokens", "prompt_tokens", "inputTokens", "promptTokenCount"});
  read.output_tokens = first({"output_tokens", "completion_tokens", "outputTokens", "candidatesTokenCount"});
  read.cache_read_tokens =
      first({"cache_read_input_tokens", "cached_input_tokens", "cached", "cacheReadInputTokens"});
  read.cache_write_tokens = first({"cache_creation_input_tokens", "cache_write_input_tokens"});
  for (std::string_view key : {"total_cost_usd", "cost_usd", "costUSD"}) {
    auto found = usage.find(key);
    // Unlike the counts, a cost of 0 is accepted and ends the search.
    if (found != usage.end() && found->is_number() && found->get<double>() >= 0) {
      read.cost_usd = found->get<double>();
      break;
    }
  }
  return read;
}

AgentUsage usage_of_cache_inclusive(const Json& usage) {
  AgentUsage read = usage_of(usage);
  // With 1000 input tokens of which 800 came from the cache, 200 remain, so cached input is not
  // counted twice. The floor of 0 covers a cache count larger than the input.
  read.input_tokens = std::max<std::int64_t>(0, read.input_tokens - read.cache_read_tokens);
  return read;
}

AgentEvent text_event(std::string text) {
  AgentEvent event;
  event.kind = AgentEvent::Kind::text;
  event.text = std::move(text);
  return event;
}

AgentEvent result_event(std::string text) {
  AgentEvent event;
  event.kind = AgentEvent::Kind::result;
  event.text = std::move(text);
  return event;
}

AgentEvent error_event(std::string text) {
  AgentEvent event;
  event.kind = AgentEvent::Kind::error;
  event.text = std::move(text);
  return event;
}

AgentEvent usage_event(const AgentUsage& usage) {
  AgentEvent event;
  event.kind = AgentEvent::Kind::usage;
  event.usage = usage;
  return event;
}

AgentEvent call_event(ReportedToolCall call) {
  AgentEvent event;
  event.kind = AgentEvent::Kind::tool_call;
  event.call = std::move(call);
  return event;
}

AgentEvent tool_result_event(std::string call_key, bool error) {
  AgentEvent event;
  event.kind = AgentEvent::Kind::tool_result;
  event.result = {std::move(call_key), error};
  return event;
}

}  // namespace kestrune::sidecar::output_json
