// codex exec (and exec resume, which goes on with a recorded session) reads its prompt from
// standard input ("-"). Its --json events: "thread.started",
// "turn.started", "item.started" / "item.updated" / "item.completed" (agent messages, commands,
// file changes, tool calls, reasoning, warnings), "turn.completed" with the usage of the thread so
// far (a running total: a resumed thread's includes its earlier turns), "turn.failed" and "error".
// What goes wrong around the model, such as a sandbox helper it could not set up, it says only in
// "WARNING:" and "ERROR:" lines on its standard error.
#include <set>

#include "sidecar/agents/cli_adapters.h"
#include "sidecar/agents/output_json.h"
#include "sidecar/sessions/session_ids.h"

namespace kestrune::sidecar {

using namespace output_json;

std::expected<std::vector<std::string>, std::string> codex_arguments(const CliLaunch& launch) {
  if (launch.resume_session && !is_cli_session_id(*launch.resume_session))
    return std::unexpected("The session to resume, \"" + *launch.resume_session +
                           "\", is not a codex session id, which is a UUID.");
  // Without this codex waits for the model service to come back for as long as it stays away; with it
  // a lost connection gets the provider's bounded retries and then fails with codex's own error.
  std::vector<std::string> arguments{
      launch.program, "exec", "--json", "--color", "never", "--disable", "unbounded_connection_retries"};
  if (launch.model && !launch.model->empty()) arguments.insert(arguments.end(), {"--model", *launch.model});
  // No one is there to approve a command: codex exec would refuse each request anyway, and warn of
  // it on every run while its policy still asks.
  switch (launch.level) {
    case PermissionLevel::read_only:
      arguments.insert(arguments.end(), {"--sandbox", "read-only", "-c", "approval_policy=\"never\""});
      break;
    case PermissionLevel::edit:
      arguments.insert(arguments.end(), {"--sandbox", "workspace-write", "-c", "approval_policy=\"never\""});
      break;
    case PermissionLevel::unsafe:
      arguments.push_back("--dangerously-bypass-approvals-and-sandbox");
      break;
  }
  if (!launch.in_repository) arguments.push_back("--skip-git-repo-check");
  // A resumed session would work in the folder it was recorded in; -C keeps it in the run's own.
  if (launch.resume_session) arguments.insert(arguments.end(), {"-C", ".", "resume"});
  // After "--" nothing is read as an option, whatever a session's id says.
  arguments.push_back("--");
  if (launch.resume_session) arguments.push_back(*launch.resume_session);
  arguments.push_back("-");  // the prompt comes on standard input
  return arguments;
}

namespace {

class CodexDecoder final : public OutputDecoder {
 public:
  std::vector<AgentEvent> decode_line(std::string_view line) override {
    std::vector<AgentEvent> events;
    auto event = object_or_text_event(line, events);
    if (!event) return events;
    std::string type = text(*event, "type");
    const Json* item = object(*event, "item");
    if ((type == "item.started" || type == "item.completed") && item != nullptr) {
      read_item(*item, type == "item.completed", events);
    } else if (type == "turn.completed") {
      if (const Json* usage = object(*event, "usage"))
        events.push_back(usage_event(usage_of_cache_inclusive(*usage)));
      if (last_message_) events.push_back(result_event(*last_message_));
    } else if (type == "turn.failed" || type == "error") {
      const Json* error = object(*event, "error");
      std::string said = error != nullptr ? text(*error, "message") : text(*event, "message");
      events.push_back(error_event(said.empty() ? "codex reported an error." : said));
    }
    return events;
  }

  std::optional<std::string> warning_of(std::string_view error_line) override {
    while (!error_line.empty() && (error_line.back() == '\n' || error_line.back() == '\r'))
      error_line.remove_suffix(1);
    for (std::string_view mark : {"WARNING:", "ERROR:"}) {
      if (error_line.starts_with(mark)) return std::string(error_line);
    }
    return std::nullopt;
  }

 private:
  void read_item(const Json& item, bool completed, std::vector<AgentEvent>& events) {
    std::string type = text(item, "type");
    std::string id = text(item, "id");
    if (type == "agent_message") {
      if (!completed) return;
      last_message_ = text(item, "text");
      events.push_back(text_event(*last_message_ + "\n"));
      return;
    }
    if (type == "error") {
      // A warning codex goes on after; it is the run's error only if nothing later says more.
      if (completed) events.push_back(error_event(text(item, "message")));
      return;
    }
    Json input = Json::object();
    std::string name = type;
    if (type == "command_execution") {
      input["command"] = text(item, "command");
    } else if (type == "mcp_tool_call") {
      name = text(item, "tool");
      if (auto arguments = item.find("arguments"); arguments != item.end()) input = *arguments;
    } else if (type == "web_search") {
      input["query"] = text(item, "query");
    } else if (type == "file_change") {
      if (completed) read_file_changes(item, events);
      return;
    } else {
      return;  // reasoning, plans and the like: codex's own bookkeeping
    }
    if (!announced_.contains(id)) {
      announced_.insert(id);
      events.push_back(call_event(reported_tool_call(name, id, input)));
    }
    if (!completed) return;
    std::string status = text(item, "status");
    auto exit = item.find("exit_code");
    bool failed = status == "failed" || status == "declined" ||
                  (exit != item.end() && exit->is_number_integer() && exit->get<int>() != 0);
    events.push_back(tool_result_event(id, failed));
    if (status == "declined")
      events.push_back(error_event("codex declined to run " +
                                   (type == "command_execution" ? text(item, "command") : name) + "."));
  }

  void read_file_changes(const Json& item, std::vector<AgentEvent>& events) {
    auto changes = item.find("changes");
    if (changes == item.end() || !changes->is_array()) return;
    std::string id = text(item, "id");
    std::size_t index = 0;
    for (const Json& change : *changes) {
      if (!change.is_object()) continue;
      Json input = {{"path", text(change, "path")}, {"kind", text(change, "kind")}};
      ReportedToolCall call = reported_tool_call("file_change", id + "#" + std::to_string(index++), input);
      call.status = text(item, "status") == "failed" ? "error" : "success";
      events.push_back(call_event(std::move(call)));
    }
  }

  std::optional<std::string> last_message_;
  std::set<std::string> announced_;
};

}  // namespace

std::unique_ptr<OutputDecoder> codex_output_decoder() { return std::make_unique<CodexDecoder>(); }

}  // namespace kestrune::sidecar
