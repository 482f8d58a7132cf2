#include "sidecar/agents/agent_output.h"

#include <algorithm>

#include "common/untrusted_json.h"
#include "sidecar/agents/cli_adapters.h"
#include "sidecar/agents/output_json.h"

namespace kestrune::sidecar {

using namespace output_json;

namespace {

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Each line is text; the JSON tool-use events some agents print between them and the demo
// agent's report of its edit are its tool calls.
class TextDecoder final : public OutputDecoder {
 public:
  explicit TextDecoder(bool demo_agent) : demo_agent_(demo_agent) {}

  std::vector<AgentEvent> decode_line(std::string_view line) override {
    std::vector<AgentEvent> events{text_event(std::string(line))};
    ToolReport report = json_tool_report(line);
    if (demo_agent_) {
      if (auto edit = demo_edit_report(line)) report.calls.push_back(std::move(*edit));
    }
    for (ReportedToolCall& call : report.calls) events.push_back(call_event(std::move(call)));
    for (ReportedToolResult& result : report.results)
      events.push_back(tool_result_event(std::move(result.call_key), result.error));
    return events;
  }

  bool only_text(std::string_view line) const override {
    std::size_t start = line.find_first_not_of(" \t");
    if (start != std::string_view::npos && line[start] == '{') return false;
    return !demo_agent_ || !demo_edit_report(line);
  }

 private:
  bool demo_agent_;
};

// What one JSON object of a custom agent says: its text, tool calls, usage, result or error,
// under the names such tools commonly give them. An object that says none of these is the tool's
// bookkeeping, which the transcript does not show.
void read_custom_object(const Json& value, std::string_view line, std::vector<AgentEvent>& events) {
  std::string type = text(value, "type");
  for (const char* key : {"text", "delta", "content", "message"}) {
    if (type == "result" || type == "error") break;
    if (std::string said = text(value, key); !said.empty()) {
      events.push_back(text_event(std::move(said)));
      break;
    }
  }
  ToolReport report = json_tool_report(line);
  for (ReportedToolCall& call : report.calls) events.push_back(call_event(std::move(call)));
  for (ReportedToolResult& result : report.results)
    events.push_back(tool_result_event(std::move(result.call_key), result.error));
  if (const Json* usage = object(value, "usage")) events.push_back(usage_event(usage_of(*usage)));
  for (const char* key : {"result", "response", "output"}) {
    if (std::string said = text(value, key); !said.empty()) {
      events.push_back(result_event(std::move(said)));
      break;
    }
  }
  std::string error = text(value, "error");
  if (const Json* holder = object(value, "error")) error = text(*holder, "message");
  if (error.empty() && type == "error") error = text(value, "message");
  if (!error.empty()) events.push_back(error_event(std::move(error)));
}

class NdjsonDecoder final : public OutputDecoder {
 public:
  std::vector<AgentEvent> decode_line(std::string_view line) override {
    std::vector<AgentEvent> events;
    if (is_blank(line)) return events;
    auto value = object_of_line(line);
    if (!value) {
      events.push_back(text_event(std::string(line)));
      return events;
    }
    read_custom_object(*value, line, events);
    return events;
  }
};

// One JSON document, read once the output has ended; output that is not one is its text.
class JsonDecoder final : public OutputDecoder {
 public:
  std::vector<AgentEvent> decode_line(std::string_view line) override {
    if (document_.size() < largest_document) document_ += line;
    return {};
  }

  std::vector<AgentEvent> finish() override {
    std::vector<AgentEvent> events;
    if (is_blank(document_)) return events;
    Json value = parse_untrusted_json<Json>(document_);
    if (!value.is_object()) {
      events.push_back(text_event(std::move(document_)));
      return events;
    }
    std::string compact = value.dump();
    read_custom_object(value, compact, events);
    for (const AgentEvent& event : events) {
      if (event.kind == AgentEvent::Kind::result && !event.text.empty()) {
        events.insert(events.begin(), text_event(event.text + "\n"));
        break;
      }
    }
    return events;
  }

 private:
  static constexpr std::size_t largest_document = 8 * 1024 * 1024;
  std::string document_;
};

}  // namespace

AgentUsage used_by_run(const AgentUsage& reported, const std::optional<AgentUsage>& before) {
  if (!before) return reported;
  // A session rewritten since it was read reports less than it had: then all of it is the run's.
  auto grown = [](std::int64_t now, std::int64_t then) { return now >= then ? now - then : now; };
  AgentUsage used;
  used.input_tokens = grown(reported.input_tokens, before->input_tokens);
  used.output_tokens = grown(reported.output_tokens, before->output_tokens);
  used.cache_read_tokens = grown(reported.cache_read_tokens, before->cache_read_tokens);
  used.cache_write_tokens = grown(reported.cache_write_tokens, before->cache_write_tokens);
  if (reported.cost_usd)
    used.cost_usd = before->cost_usd && *reported.cost_usd >= *before->cost_usd
                        ? *reported.cost_usd - *before->cost_usd
                        : *reported.cost_usd;
  return used;
}

std::unique_ptr<OutputDecoder> make_output_decoder(OutputForm form, bool demo_agent) {
  switch (form) {
    case OutputForm::claude_stream:
      return claude_output_decoder();
    case OutputForm::codex_json:
      return codex_output_decoder();
    case OutputForm::gemini_stream:
      return gemini_output_decoder();
    case OutputForm::json:
      return std::make_unique<JsonDecoder>();
    case OutputForm::ndjson:
      return std::make_unique<NdjsonDecoder>();
    case OutputForm::text:
      break;
  }
  return std::make_unique<TextDecoder>(demo_agent);
}

bool reports_result(OutputForm form) { return form != OutputForm::text; }

bool has_escape_sequences(std::string_view text) {
  return std::ranges::any_of(text, [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
  });
}

std::string without_escape_sequences(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == 0x1B) {
      if (at + 1 >= text.size()) break;
      char kind = text[at + 1];
      if (kind == '[') {
        // A control sequence: parameters and intermediates, then one final byte.
        at += 2;
        while (at < text.size() &&
               (static_cast<unsigned char>(text[at]) < 0x40 || static_cast<unsigned char>(text[at]) > 0x7E))
          ++at;
      } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {
        // A string sequence, ended by BEL or ESC \.
        at += 2;
        while (at < text.size() && text[at] != '\a' &&
               !(text[at] == 0x1B && at + 1 < text.size() && text[at + 1] == '\\'))
          ++at;
        if (at < text.size() && text[at] == 0x1B) ++at;
      } else {
        // ESC, its intermediate bytes (as in a character set choice, ESC ( B), then its final one.
        ++at;
        while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x20 &&
               static_cast<unsigned char>(text[at]) <= 0x2F)
          ++at;
      }
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    if (c == 0x7F) continue;
    kept += static_cast<char>(c);
  }
  return kept;
}

}  // namespace kestrune::sidecar
