/*
 * Carries on a conversation about a task by starting one agent run for each accepted user message.
 * `send` claims the chat's `replying` flag, and `reply` stores the message and hands a request to
 * the runner. The request's callbacks stream output to clients and end in `reply_ended`, which
 * stores the answer and frees the flag. The chat states live in memory under `mutex_`, which is
 * released before the database, the runner or the event channel is called.
 */
#include "sidecar/chat/chat_room.h"

#include <algorithm>
#include <cctype>

#include "sidecar/runs/run_refusal.h"
#include "sidecar/runs/session_takeover.h"
#include "sidecar/sessions/found_sessions.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/session_run_repository.h"
#include "sidecar/store/transcript_repository.h"

namespace kestrune::sidecar {

namespace {

// The lines of the conversation so far that a reply's prompt carries, newest last.
constexpr std::int64_t conversation_lines = 200;

nlohmann::json chat_event(std::string_view type, std::string_view task_id) {
  return {{"type", type}, {"taskId", task_id}};
}

// Forms the end of an error code: a "paused" chat is refused with CHAT_PAUSED. The cast to
// `unsigned char` is needed because `std::toupper` is undefined for negative values.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

nlohmann::json status_event(std::string_view task_id, std::string_view status) {
  nlohmann::json event = chat_event("chat:status", task_id);
  event["status"] = status;
  return event;
}

nlohmann::json error_event(std::string_view task_id, std::string_view message) {
  nlohmann::json event = chat_event("chat:error", task_id);
  event["message"] = message;
  return event;
}

}  // namespace

// A task without a usable run can still have its chat opened: `run` then holds a refusal, the
// folder counts as unknown, and no note is stored because there is no run to attach it to. A
// message given along goes through `send`, which does refuse such a task.
Result<ApiResponse> ChatRoom::start(const std::string& task_id, const std::optional<std::string>& message) {
  auto task = existing(task_id);
  if (!task) return task.error();
  auto run = task_run(*task);
  auto going_on = continuation(*task, run ? run->worktree : std::nullopt);
  if (!going_on) return going_on.error();
  bool tell_fresh = false;
  {
    std::lock_guard lock(mutex_);
    Chat& chat = chats_[task_id];
    chat.status = "active";
    // Decided and recorded under one lock, so two starts at the same time store the note once, and
    // a later start does not repeat it.
    tell_fresh = going_on->fresh_because && run && !chat.told_fresh;
    chat.told_fresh = chat.told_fresh || tell_fresh;
  }
  events_.broadcast(status_event(task_id, "active"));
  if (tell_fresh) {
    std::string note = "This chat starts fresh: " + *going_on->fresh_because +
                       ". The agent is given the session's transcript instead.";
    if (auto kept = keep_line(task_id, run->id, "system", note); !kept)
      return ApiResponse::error(500, "STORE_FAILED", kept.error());
  }
  if (message) return send(task_id, *message);
  return ApiResponse::json({{"taskId", task_id}, {"status", "active"}});
}

Result<ApiResponse> ChatRoom::send(const std::string& task_id, const std::string& message) {
  auto task = existing(task_id);
  if (!task) return task.error();
  auto run = task_run(*task);
  if (!run) return run.error();
  auto going_on = continuation(*task, run->worktree);
  if (!going_on) return going_on.error();
  {
    std::lock_guard lock(mutex_);
    Chat& chat = chats_[task_id];
    if (chat.status != "active")
      return ApiResponse::error(409, "CHAT_" + upper(chat.status), "The chat is " + chat.status + ".");
    if (chat.replying) return ApiResponse::error(409, "CHAT_BUSY", "The agent is still replying.");
    // The check and the claim share one lock, so of two messages arriving together one gets
    // CHAT_BUSY. From here on the flag has to be freed again: below when no run starts, otherwise
    // in `reply_ended`.
    chat.replying = true;
  }
  auto started = reply(*task, *run, message, *going_on);
  if (!started) {
    std::lock_guard lock(mutex_);
    chats_[task_id].replying = false;
    return started.error();
  }
  return ApiResponse::json({{"taskId", task_id}, {"runId", *started}});
}

Result<ApiResponse> ChatRoom::set_status(const std::string& task_id, const std::string& status) {
  auto task = existing(task_id);
  if (!task) return task.error();
  std::optional<std::string> run_id;
  // Completing needs the task's run, so it is looked up before the chat changes: a task that is
  // still running or has no worktree is refused with the chat's status untouched.
  if (status == "completed") {
    auto run = task_run(*task);
    if (!run) return run.error();
    run_id = run->id;
  }
  {
    std::lock_guard lock(mutex_);
    chats_[task_id].status = status;
  }
  events_.broadcast(status_event(task_id, status));
  if (!run_id) return ApiResponse::json({{"taskId", task_id}, {"status", status}});
  auto moved = pipeline_.conversation_completed(task_id, *run_id);
  if (!moved) return refused(moved.error());
  return ApiResponse::json({{"taskId", task_id}, {"status", status}, {"taskStatus", moved->status}});
}

void ChatRoom::socket_message(const nlohmann::json& message) {
  if (message.value("type", "") != "chat:send") return;  // subscribing needs nothing: all clients hear all
  auto task_id = message.find("taskId");
  auto text = message.find("message");
  // Without a valid task id there is no chat to address an error to, so the message is dropped
  // silently.
  if (task_id == message.end() || !task_id->is_string() || !is_plain_id(task_id->get<std::string>())) return;
  std::string id = task_id->get<std::string>();
  if (text == message.end() || !text->is_string() || trimmed(text->get<std::string>()).empty() ||
      text->get<std::string>().size() > longest_chat_message) {
    events_.broadcast(error_event(id, "message must be a text of at most 10000 characters."));
    return;
  }
  auto sent = send(id, trimmed(text->get<std::string>()));
  if (!sent) {
    events_.broadcast(error_event(id, sent.error()));
  } else if (sent->status >= 400) {
    // Refusals are themselves `ApiResponse` values, so a call that returned one may still have
    // been refused, and the reason is taken from its JSON body. Parsing is told not to throw; a
    // body without an "error" text gets the general wording.
    auto answer = nlohmann::json::parse(sent->body, nullptr, false);
    std::string why = answer.is_object() && answer.contains("error") && answer["error"].is_string()
                          ? answer["error"].get<std::string>()
                          : "The message was refused.";
    events_.broadcast(error_event(id, why));
  }
}

// Without a taken-over session both choices stay empty. A different adapter, a vanished session or
// one that cannot be resumed in this folder gives a reason to start fresh; otherwise the session
// id and its usage so far are returned. A task taken over from adapter "a" and now assigned to "b"
// starts fresh, for example. Only a failed database read is an error, since a reply is possible
// without the old session.
Checked<ChatRoom::Continuation> ChatRoom::continuation(const Task& task,
                                                       const std::optional<std::string>& chat_folder) {
  auto taken =
      database_.with_connection([&](Connection& connection) { return session_of_task(connection, task.id); });
  if (!taken) return std::unexpected(ApiResponse::error(500, "STORE_FAILED", taken.error()));
  if (!*taken) return Continuation{};
  const auto& [adapter, session_id] = **taken;
  if (!task.assigned_adapter.empty() && task.assigned_adapter != adapter)
    return Continuation{std::nullopt,
                        "the task is now " + task.assigned_adapter + "'s, not " + adapter + "'s"};
  auto session = read_found_session(session_stores_from_environment(), adapter, session_id);
  if (!session)
    return Continuation{std::nullopt, "the " + adapter + " session " + session_id + " is no longer there"};
  if (auto why = why_not_resumed(*session, chat_folder.value_or(""))) return Continuation{std::nullopt, *why};
  return Continuation{session_id, std::nullopt, session->reported_usage};
}

Checked<Task> ChatRoom::existing(const std::string& task_id) {
  auto task = tasks_.find(task_id);
  if (!task) return std::unexpected(ApiResponse::error(500, "STORE_FAILED", task.error()));
  if (!*task) return std::unexpected(not_found("Task"));
  return **task;
}

Checked<RunnerRun> ChatRoom::task_run(const Task& task) {
  auto runs =
      database_.with_connection([&](Connection& connection) { return runs_of_task(connection, task.id); });
  if (!runs) return std::unexpected(ApiResponse::error(500, "STORE_FAILED", runs.error()));
  // A queued or running run anywhere in the list blocks the chat, so that the chat and the task's
  // own run do not change the work at the same time.
  if (task.status == "running" || std::ranges::any_of(*runs, [](const RunnerRun& run) {
        return run.status == "queued" || run.status == "running";
      }))
    return std::unexpected(ApiResponse::error(409, "TASK_RUNNING", "The task's own run is under way."));
  // The first entry is taken as the latest run, so the list has to come newest first.
  if (runs->empty() || !runs->front().worktree)
    return std::unexpected(
        ApiResponse::error(409, "NO_WORKTREE", "The task has no run whose work a chat could go on with."));
  return runs->front();
}

// `stored` runs before the broadcast, so what it frees is free by the time a client hears of the
// line. Callers must not hold `mutex_` when their callback locks it, as the one from `reply_ended`
// does: a `std::mutex` cannot be locked twice by one thread.
Result<void> ChatRoom::keep_line(const std::string& task_id, const std::string& run_id, std::string_view role,
                                 const std::string& line, const std::function<void()>& stored) {
  std::string ts = now_iso8601();
  return database_.transaction(
      [&](Connection& connection) { return append_transcript_message(connection, run_id, role, line, ts); },
      [&](const auto&...) {
        stored();
        nlohmann::json event = chat_event("chat:message", task_id);
        event["role"] = role;
        event["content"] = line;
        events_.broadcast(std::move(event));
      });
}

// The user's new message has to be in the transcript already, since the prompt takes it from
// there. A "user" or "hitl" line "Add tests" becomes "User: Add tests". Other roles, such as the
// "system" note about a fresh start, are left out but still count towards the 200 lines fetched.
std::string ChatRoom::conversation_prompt(const Task& task, const std::string& run_id) {
  std::string prompt = "You are continuing the work on this task in its working folder: " + task.title + "\n";
  if (!task.description.empty()) prompt += task.description + "\n";
  prompt += "\nThe conversation so far:\n";
  if (auto lines = TranscriptRepository(database_).latest(run_id, conversation_lines)) {
    for (const TranscriptMessage& line : *lines) {
      if (line.role == "user" || line.role == "agent" || line.role == "hitl")
        prompt += (line.role == "agent" ? "Agent: " : "User: ") + line.content + "\n";
    }
  }
  return prompt + "\nReply to the user's last message.\n";
}

Checked<std::string> ChatRoom::reply(const Task& task, const RunnerRun& run, const std::string& message,
                                     const Continuation& going_on) {
  const std::optional<std::string>& resume_session = going_on.resume_session;
  if (auto kept = keep_line(task.id, run.id, "user", message); !kept)
    return std::unexpected(ApiResponse::error(500, "STORE_FAILED", kept.error()));
  RunRequest request;
  request.adapter = task.assigned_adapter.empty() ? run.adapter : task.assigned_adapter;
  request.role = "chat";
  request.edits = true;  // the conversation takes the task's work on in its worktree
  // A resumed session holds the conversation already: only the new message is said.
  request.resume_session = resume_session;
  // Read just now from the session's file: the reply's usage is what the session's grew by.
  if (resume_session) request.session_usage = going_on.session_usage;
  request.prompt = resume_session ? message : conversation_prompt(task, run.id);
  request.folder.worktree_of_run = run.id;
  request.owner = {"chat", task.id, task.goal_id, std::nullopt};
  // Shared by both callbacks, which go on after this call has returned. Their `shared_from_this`
  // needs the room to be owned by a `std::shared_ptr`; otherwise it throws.
  auto reply_text = std::make_shared<std::string>();
  std::size_t most = runner_.settings().transcript_bytes;
  std::string task_id = task.id;
  request.store_output = [self = shared_from_this(), reply_text, most, task_id](
                             Connection&, std::string_view output) -> Result<void> {
    // The kept text stops at `most` bytes, while clients are sent the whole output. With a limit
    // of 10 and 8 bytes kept, a chunk of 5 adds 2. The size never passes the limit, so the
    // subtraction cannot wrap.
    if (reply_text->size() < most) reply_text->append(output.substr(0, most - reply_text->size()));
    nlohmann::json event = chat_event("chat:stream", task_id);
    event["delta"] = output;
    self->events_.broadcast(std::move(event));
    return {};
  };
  // The room outlives every reply it started, whatever order the server ends in.
  std::string run_id = run.id;
  // The run's own result is preferred; the collected output, which may be cut short, stands in
  // when there is none.
  request.on_end = [self = shared_from_this(), reply_text, task_id, run_id](const RunEnd& end) {
    self->reply_ended(task_id, run_id, end, end.result.value_or(*reply_text));
  };
  auto started = runner_.start(std::move(request));
  if (!started) return std::unexpected(refused(started.error()));
  return *started;
}

void ChatRoom::reply_ended(const std::string& task_id, const std::string& run_id, const RunEnd& end,
                           const std::string& text) {
  auto release = [&] {
    std::lock_guard lock(mutex_);
    chats_[task_id].replying = false;
  };
  if (end.succeeded) {
    // Line breaks at the end go, so "Done\r\n" is stored as "Done"; those inside the text stay.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // On success `keep_line` frees the chat through `release` before it announces the reply. When
    // storing fails the chat is freed here, or later messages would keep getting CHAT_BUSY.
    if (auto kept = keep_line(task_id, run_id, "agent", line, release); !kept) {
      release();
      events_.broadcast(error_event(task_id, "The reply could not be stored: " + kept.error()));
    }
  } else {
    release();
    events_.broadcast(error_event(task_id, end.message.empty() ? "The agent's reply failed." : end.message));
  }
}

}  // namespace kestrune::sidecar
