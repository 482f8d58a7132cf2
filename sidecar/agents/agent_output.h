// What an agent's output says, in the runner's terms, and the decoders that read it: one per
// output form (plain text, a custom agent's JSON or NDJSON, and each CLI's own event stream).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/agents/tool_calls.h"

namespace kestrune::sidecar {

// The tool's own counts of what its model used, totals of the run so far (a resumed session's
// earlier use left out, where the tool's output tells it apart). The input leaves out
// the cache reads and writes, as claude counts it; a tool whose input count holds its cache reads
// has them taken out by its decoder, so every agent's counts add up alike.
struct AgentUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_write_tokens = 0;
  std::optional<double> cost_usd;
};

// What the run itself used of `reported`, a tool's running totals of a session that had used
// `before` when the run took it up (none: a session of the run's own, all of it).
AgentUsage used_by_run(const AgentUsage& reported, const std::optional<AgentUsage>& before);

struct AgentEvent {
  enum class Kind {
    text,         // assistant text as it arrives; `text` holds it (a part of a line, or whole lines)
    tool_call,    // `call`
    tool_result,  // `result`
    usage,        // `usage`
    result,       // the run's final answer, in `text`
    error,        // the tool's own error or refusal, in `text`
  };
  Kind kind = Kind::text;
  std::string text;
  ReportedToolCall call;
  ReportedToolResult result;
  AgentUsage usage;
};

enum class OutputForm {
  text,           // the demo agent and custom agents that print plain text
  json,           // a custom agent that prints one JSON document at the end
  ndjson,         // a custom agent that prints one JSON event a line
  claude_stream,  // claude --output-format stream-json --verbose --include-partial-messages
  codex_json,     // codex exec --json
  gemini_stream,  // gemini --output-format stream-json
};

class OutputDecoder {
 public:
  virtual ~OutputDecoder() = default;
  // The events of one line of standard output (its line end included, when it had one).
  virtual std::vector<AgentEvent> decode_line(std::string_view line) = 0;
  // Whether decoding `line` would give just its own text as one text event, so that a caller may
  // take it as that without decoding it: most lines of a plain-text agent.
  virtual bool only_text(std::string_view /*line*/) const { return false; }
  // The events left once the output has ended (a JSON document read whole).
  virtual std::vector<AgentEvent> finish() { return {}; }
  // The tool's own warning or error in a line of its standard error (one it goes on after, such as
  // a sandbox it could not set up), worth a place in the run's record; none for any other line.
  virtual std::optional<std::string> warning_of(std::string_view /*error_line*/) { return std::nullopt; }
};

std::unique_ptr<OutputDecoder> make_output_decoder(OutputForm form, bool demo_agent);

// Whether the form is an event stream whose final answer comes as a result event, rather than
// output whose every text line is the answer.
bool reports_result(OutputForm form);

// The text without terminal escape sequences (colours, cursor moves) and without other control
// characters than tab and line ends.
std::string without_escape_sequences(std::string_view text);
// Whether without_escape_sequences would change the text.
bool has_escape_sequences(std::string_view text);

}  // namespace kestrune::sidecar
