// gemini reads its prompt from standard input when it is not a terminal. Its stream-json events:
// "init", "message" (the user's and the assistant's, the latter in deltas), "tool_use",
// "tool_result", "error" and one "result" with the run's stats. The assistant's deltas run on
// across its turns; a tool call ends a turn, so the answer is what it said after its last one (or
// before it, when it said nothing after), as gemini's own JSON output takes it.
#include "sidecar/agents/cli_adapters.h"
#include "sidecar/agents/output_json.h"
#include "sidecar/sessions/session_ids.h"

namespace kestrune::sidecar {

using namespace output_json;

std::expected<std::vector<std::string>, std::string> gemini_arguments(const CliLaunch& launch) {
  if (launch.resume_session && !is_cli_session_id(*launch.resume_session))
    return std::unexpected("The session to resume, \"" + *launch.resume_session +
                           "\", is not a gemini session id, which is a UUID.");
  // The run's folder is a worktree (or scratch folder) of its own, so it is trusted for this
  // session; an untrusted folder ends the run at once.
  std::vector<std::string> arguments{launch.program, "--output-format", "stream-json", "--skip-trust"};
  if (launch.model && !launch.model->empty()) arguments.insert(arguments.end(), {"--model", *launch.model});
  // gemini finds the session among those of the folder it runs in; "=" keeps the id the option's
  // value whatever it says.
  if (launch.resume_session) arguments.push_back("--resume=" + *launch.resume_session);
  const char* mode = launch.level == PermissionLevel::read_only ? "plan"
                     : launch.level == PermissionLevel::edit    ? "auto_edit"
                                                                : "yolo";
  arguments.insert(arguments.end(), {"--approval-mode", mode});
  return arguments;
}

namespace {

class GeminiDecoder final : public OutputDecoder {
 public:
  std::vector<AgentEvent> decode_line(std::string_view line) override {
    std::vector<AgentEvent> events;
    auto event = object_or_text_event(line, events);
    if (!event) return events;
    std::string type = text(*event, "type");
    if (type == "message") {
      // The user's message is the prompt, which the run already holds.
      if (text(*event, "role") != "assistant") return events;
      std::string part = text(*event, "content");
      if (part.empty()) return events;
      if (turn_ended_) answer_.clear();
      turn_ended_ = false;
      answer_ += part;
      events.push_back(text_event(std::move(part)));
    } else if (type == "tool_use") {
      turn_ended_ = true;
      auto parameters = event->find("parameters");
      events.push_back(call_event(reported_tool_call(text(*event, "tool_name"), text(*event, "tool_id"),
                                                     parameters == event->end() ? Json() : *parameters)));
    } else if (type == "tool_result") {
      bool failed = text(*event, "status") != "success";
      events.push_back(tool_result_event(text(*event, "tool_id"), failed));
      // A call its policy denied is gemini's own refusal, which the run's record keeps.
      const Json* error = object(*event, "error");
      if (failed && error != nullptr && text(*error, "type") == "policy_violation")
        events.push_back(error_event(message_of(*event)));
    } else if (type == "error") {
      events.push_back(error_event(message_of(*event)));
    } else if (type == "result") {
      if (const Json* stats = object(*event, "stats"))
        events.push_back(usage_event(usage_of_cache_inclusive(*stats)));
      if (text(*event, "status") == "success")
        events.push_back(result_event(answer_));
      else
        events.push_back(error_event(message_of(*event)));
    }
    return events;
  }

 private:
  static std::string message_of(const Json& event) {
    if (const Json* error = object(event, "error")) {
      if (std::string said = text(*error, "message"); !said.empty()) return said;
    }
    std::string said = text(event, "message");
    return said.empty() ? "gemini reported an error." : said;
  }

  std::string answer_;
  bool turn_ended_ = false;  // a tool call came after the assistant's last text
};

}  // namespace

std::unique_ptr<OutputDecoder> gemini_output_decoder() { return std::make_unique<GeminiDecoder>(); }

}  // namespace kestrune::sidecar
