// claude -p reads its prompt from standard input. Its stream-json events: "system" (init, retries),
// "stream_event" (the model's own stream: text deltas, per-message usage), "assistant" and "user"
// (whole messages with their tool_use and tool_result blocks) and one "result" at the end, whose
// "result" is the agent's last whole message. A resumed session's "result" counts this run's tokens
// in "usage" but the whole session's cost in "total_cost_usd"; "model_usage_since_last_result" has
// this run's cost alone.
#include <map>
#include <set>

#include "sidecar/agents/cli_adapters.h"
#include "sidecar/agents/output_json.h"
#include "sidecar/sessions/session_ids.h"

namespace kestrune::sidecar {

using namespace output_json;

// Refusals come first, so a launch that cannot work yields a message and no partial vector. After
// that the order is fixed flags, model, session, then the permission flags of the level.
std::expected<std::vector<std::string>, std::string> claude_arguments(const CliLaunch& launch) {
  if (launch.level == PermissionLevel::unsafe && launch.as_root)
    return std::unexpected(
        "claude refuses to bypass its permission checks when it runs as root, so it cannot run in Unsafe "
        "CLI Mode here. Turn Unsafe CLI Mode off in Settings, or run Kestrune as a user other than root.");
  // The id becomes an argument of its own below, so text of another form is turned away before the
  // vector is built.
  if (launch.resume_session && !is_cli_session_id(*launch.resume_session))
    return std::unexpected("The session to resume, \"" + *launch.resume_session +
                           "\", is not a claude session id, which is a UUID.");
  // The prompt is absent from the vector because the caller writes it to standard input. claude
  // accepts stream-json in -p mode only together with --verbose, and the partial messages are what
  // produce the "stream_event" lines the decoder shows as live text.
  std::vector<std::string> arguments{launch.program, "-p",        "--output-format",
                                     "stream-json",  "--verbose", "--include-partial-messages"};
  // An empty model name counts as none, which leaves the choice to claude's own default.
  if (launch.model && !launch.model->empty()) arguments.insert(arguments.end(), {"--model", *launch.model});
  // The session goes on under its own id, wherever its folder was.
  if (launch.resume_session) arguments.insert(arguments.end(), {"--resume", *launch.resume_session});
  switch (launch.level) {
    case PermissionLevel::read_only:
      // Only the tools that read: nothing asks for a permission no one is there to give.
      arguments.insert(arguments.end(), {"--permission-mode", "dontAsk", "--tools=Read,Glob,Grep"});
      break;
    case PermissionLevel::edit:
      arguments.insert(arguments.end(), {"--permission-mode", "acceptEdits"});
      break;
    case PermissionLevel::unsafe:
      arguments.insert(arguments.end(), {"--permission-mode", "bypassPermissions"});
      break;
  }
  return arguments;
}

namespace {

// Turns one run's output into events, line by line. It carries state between lines: a message's
// start names the id that later deltas belong to, and the whole message that follows is checked
// against the ids already streamed. Lines must therefore arrive in order, and a decoder serves a
// single run.
class ClaudeDecoder final : public OutputDecoder {
 public:
  // A line that gives no JSON object returns whatever object_or_text_event put into `events`.
  // Objects of a type not handled here, such as "system", give an empty list.
  std::vector<AgentEvent> decode_line(std::string_view line) override {
    std::vector<AgentEvent> events;
    auto event = object_or_text_event(line, events);
    if (!event) return events;
    std::string type = text(*event, "type");
    if (type == "stream_event") {
      read_stream_event(*event, events);
    } else if (type == "assistant" || type == "user") {
      read_message(*event, line, events);
    } else if (type == "result") {
      read_result(*event, events);
    }
    return events;
  }

 private:
  void read_stream_event(const Json& holder, std::vector<AgentEvent>& events) {
    const Json* event = object(holder, "event");
    if (event == nullptr) return;
    std::string type = text(*event, "type");
    if (type == "message_start") {
      const Json* message = object(*event, "message");
      if (message == nullptr) return;
      // Deltas do not repeat the message's id, so it is kept here for the text and usage that
      // follow.
      current_message_ = text(*message, "id");
      if (const Json* usage = object(*message, "usage"))
        usage_by_message_[current_message_] = usage_of(*usage);
      // The event carries the sum over the messages so far, not this message's share: after
      // messages with 100 and 50 output tokens it says 150.
      events.push_back(usage_event(total()));
    } else if (type == "content_block_delta") {
      const Json* delta = object(*event, "delta");
      // Other kinds of delta are dropped; tool calls are reported later from the whole message.
      if (delta == nullptr || text(*delta, "type") != "text_delta") return;
      std::string part = text(*delta, "text");
      if (part.empty()) return;
      // Marked only once there is text to show, so a message whose deltas held none still has its
      // text shown from its whole form.
      streamed_messages_.insert(current_message_);
      events.push_back(text_event(std::move(part)));
    } else if (type == "message_delta") {
      const Json* usage = object(*event, "usage");
      if (usage == nullptr) return;
      AgentUsage& counted = usage_by_message_[current_message_];
      // The new count replaces the old one, since claude's figure runs up within a message: 1 at
      // the start and 40 here make 40, not 41. A zero leaves the earlier count in place.
      if (std::int64_t output = count(*usage, "output_tokens")) counted.output_tokens = output;
      events.push_back(usage_event(total()));
    }
  }

  // Text and tools are handled apart: text blocks are skipped when deltas already showed them,
  // while tool calls and results are reported either way.
  void read_message(const Json& event, std::string_view line, std::vector<AgentEvent>& events) {
    const Json* message = object(event, "message");
    bool streamed = message != nullptr && streamed_messages_.contains(text(*message, "id"));
    if (message != nullptr && !streamed) {
      auto content = message->find("content");
      if (content != message->end() && content->is_array()) {
        for (const Json& block : *content) {
          if (block.is_object() && text(block, "type") == "text" && !text(block, "text").empty())
            events.push_back(text_event(text(block, "text")));
        }
      }
    }
    // Reads the raw line again, outside the test for streamed text, because the stream path
    // reports no tool calls and skipping this would lose them.
    ToolReport report = json_tool_report(line);
    for (ReportedToolCall& call : report.calls) events.push_back(call_event(std::move(call)));
    for (ReportedToolResult& result : report.results)
      events.push_back(tool_result_event(std::move(result.call_key), result.error));
  }

  // Emits usage first, then refused tools, and last a single result or error event that settles
  // how the run ended.
  void read_result(const Json& event, std::vector<AgentEvent>& events) {
    if (const Json* usage = object(event, "usage")) {
      AgentUsage reported = usage_of(*usage);
      // Cost is known only here; the running totals sent while streaming carry tokens alone.
      reported.cost_usd = cost_of_run(event);
      events.push_back(usage_event(reported));
    }
    // Tools claude's permissions kept from running: the run goes on, but what it did is less.
    if (auto denials = event.find("permission_denials"); denials != event.end() && denials->is_array()) {
      for (const Json& denial : *denials) {
        if (!denial.is_object()) continue;
        std::string tool = text(denial, "tool_name");
        events.push_back(
            error_event("claude was not permitted to use " + (tool.empty() ? "a tool" : tool) + "."));
      }
    }
    auto failed = event.find("is_error");
    // Either sign is enough: a true "is_error", or a subtype beginning with "error" even where the
    // flag is absent or not a boolean.
    bool error = (failed != event.end() && failed->is_boolean() && failed->get<bool>()) ||
                 text(event, "subtype").starts_with("error");
    std::string said = text(event, "result");
    if (!error) {
      events.push_back(result_event(std::move(said)));
      return;
    }
    // The "errors" list is used only when "result" is empty. Its texts are joined by line breaks,
    // so "a" and "b" become two lines, and entries that are not strings are skipped.
    if (auto errors = event.find("errors"); said.empty() && errors != event.end() && errors->is_array()) {
      for (const Json& one : *errors) {
        if (one.is_string()) said += (said.empty() ? "" : "\n") + one.get<std::string>();
      }
    }
    events.push_back(error_event(said.empty() ? "claude ended with " + text(event, "subtype") + "." : said));
  }

  // Adds up the per-model costs since the last result, so 0.02 and 0.01 give 0.03, and falls back
  // to the session's total when no model has a numeric cost. On a resumed session that fallback
  // includes earlier runs.
  static std::optional<double> cost_of_run(const Json& event) {
    if (const Json* models = object(event, "model_usage_since_last_result")) {
      // Stays empty until a cost is found, which keeps a reported cost of 0 apart from no cost at
      // all; only the latter reaches the fallback.
      std::optional<double> sum;
      for (const Json& model : *models) {
        auto cost = model.is_object() ? model.find("costUSD") : model.end();
        if (model.is_object() && cost != model.end() && cost->is_number())
          sum = sum.value_or(0) + cost->get<double>();
      }
      if (sum) return sum;
    }
    if (auto cost = event.find("total_cost_usd"); cost != event.end() && cost->is_number())
      return cost->get<double>();
    return std::nullopt;
  }

  // Sums the four token counts and leaves the cost unset.
  AgentUsage total() const {
    AgentUsage sum;
    for (const auto& [id, usage] : usage_by_message_) {
      sum.input_tokens += usage.input_tokens;
      sum.output_tokens += usage.output_tokens;
      sum.cache_read_tokens += usage.cache_read_tokens;
      sum.cache_write_tokens += usage.cache_write_tokens;
    }
    return sum;
  }

  std::string current_message_;
  // Keyed by message id, so a later count for the same message overwrites its entry instead of
  // being added twice.
  std::map<std::string, AgentUsage> usage_by_message_;
  // Messages whose text came as deltas: their whole form is not shown again.
  std::set<std::string> streamed_messages_;
};

}  // namespace

// Gives a decoder with empty state; reusing one for a second run would mix the token totals of
// both.
std::unique_ptr<OutputDecoder> claude_output_decoder() { return std::make_unique<ClaudeDecoder>(); }

}  // namespace kestrune::sidecar
