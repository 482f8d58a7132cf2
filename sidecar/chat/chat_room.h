// A task's chat with its agent: whether it may take a message, and whether a reply is under way.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/events/live_event_channel.h"
#include "sidecar/http/request_body.h"
#include "sidecar/pipeline/goal_pipeline.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/database.h"
#include "sidecar/store/task_repository.h"

namespace kestrune::sidecar {

inline constexpr std::size_t longest_chat_message = 10000;

// The chats of tasks: whether each may take a message, and whether a reply is under way. A reply
// is one run of the task's adapter in the worktree of the task's latest run, so what the agent
// changes stays with the task's change. A task that took over a session goes on with that session
// itself where its CLI can resume it there, so the agent remembers it; any other is told the
// conversation so far.
class ChatRoom : public std::enable_shared_from_this<ChatRoom> {
 public:
  ChatRoom(Database& database, LiveEventChannel& events, AgentRunner& runner, GoalPipeline& pipeline)
      : database_(database), tasks_(database), events_(events), runner_(runner), pipeline_(pipeline) {}

  // Opens the chat (again), and sends `message` when there is one.
  Result<ApiResponse> start(const std::string& task_id, const std::optional<std::string>& message);
  // Starts the agent's reply to `message`; refused while the chat is not active or still replying.
  Result<ApiResponse> send(const std::string& task_id, const std::string& message);
  // "paused" and "detached" only change what the chat takes; "completed" also moves the task on.
  Result<ApiResponse> set_status(const std::string& task_id, const std::string& status);
  // A socket's {"type":"chat:send","taskId","message"}; its refusals reach the page as chat:error.
  void socket_message(const nlohmann::json& message);

 private:
  struct Chat {
    std::string status = "active";
    bool replying = false;
    bool told_fresh = false;  // the chat has said it cannot go on with the session it took over
  };

  // How a reply in `chat_folder` goes on with the session its task took over, if any: by resuming
  // the CLI's own session where it can; else afresh, for the reason given.
  struct Continuation {
    std::optional<std::string> resume_session;
    std::optional<std::string> fresh_because;
    // What the session had used before this reply, for a CLI that reports running totals.
    std::optional<AgentUsage> session_usage;
  };

  Checked<Continuation> continuation(const Task& task, const std::optional<std::string>& chat_folder);
  Checked<Task> existing(const std::string& task_id);
  // The task's latest run, whose worktree the chat works in; refused while it is under way.
  Checked<RunnerRun> task_run(const Task& task);
  // Stores `line` in the task run's transcript, calls `stored`, then announces it.
  Result<void> keep_line(
      const std::string& task_id, const std::string& run_id, std::string_view role, const std::string& line,
      const std::function<void()>& stored = [] {});
  std::string conversation_prompt(const Task& task, const std::string& run_id);
  Checked<std::string> reply(const Task& task, const RunnerRun& run, const std::string& message,
                             const Continuation& going_on);
  // The chat takes a next message before the end is announced, so a page that answers the reply
  // at once is not told the agent is still replying.
  void reply_ended(const std::string& task_id, const std::string& run_id, const RunEnd& end,
                   const std::string& text);

  Database& database_;
  TaskRepository tasks_;
  LiveEventChannel& events_;
  AgentRunner& runner_;
  GoalPipeline& pipeline_;
  std::mutex mutex_;
  std::map<std::string, Chat, std::less<>> chats_;
};

}  // namespace kestrune::sidecar
