/*
 * Carries out what a person does to a task: approve, reject, stop or archive it, read its review
 * analysis and tick its checklist. Each handler loads the task with existing_task, and the four
 * that change its status check the current one first. Status changes made here go through
 * move_task, which stores the change, announces it and then tells the pipeline; approve and reject
 * reach it through decide, which also records the decision. Rejecting can start a new run, and
 * stopping waits for the runner to end the current one.
 */
#include "sidecar/routes/task_action_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/http/request_body.h"
#include "sidecar/pipeline/goal_pipeline.h"
#include "sidecar/review/approval_gate.h"
#include "sidecar/review/diff_checks.h"
#include "sidecar/routes/task_routes.h"
#include "sidecar/runs/run_refusal.h"
#include "sidecar/security/consequences.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/correction_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/task_decision_repository.h"
#include "sidecar/store/task_repository.h"
#include "sidecar/store/task_review_repository.h"
#include "sidecar/store/transcript_repository.h"

namespace kestrune::sidecar {

namespace {

constexpr std::size_t longest_rejection_comment = 10000;

// Only the task repository is held by value. The database, event hub, runner and pipeline are
// references and must outlive the routes.
struct ActionStores {
  Database& database;
  TaskRepository tasks;
  WebSocketHub& events;
  AgentRunner& runner;
  GoalPipeline& pipeline;
};

// The task returned is a copy taken at this moment. Handlers test its status and pass it on, but
// it does not follow later changes, so code that needs the newest state must read the task again.
Checked<Task> existing_task(ActionStores& stores, const ApiRequest& request) {
  auto id = id_parameter(request, "taskId");
  if (!id) return std::unexpected(id.error());
  auto task = stores.tasks.find(*id);
  if (!task) return std::unexpected(ApiResponse::error(500, "STORE_FAILED", task.error()));
  if (!*task) return std::unexpected(not_found("Task"));
  return **task;
}

// For a running task and the action "approved" the message reads "A task that is running cannot be
// approved."
ApiResponse wrong_status(const Task& task, std::string_view action) {
  return ApiResponse::error(409, "TASK_STATUS",
                            "A task that is " + task.status + " cannot be " + std::string(action) + ".");
}

// Moves the task, announcing the change once it is stored, and lets its goal go on.
Result<ApiResponse> move_task(ActionStores& stores, const Task& task, std::string_view status,
                              std::string_view note = {}) {
  auto moved = stores.tasks.set_status(
      task.id, status,
      [&](const TaskStatusChange& change) {
        // Setting the status a task already has sends no event, so listeners hear only of real
        // changes.
        if (change.previous_status != change.task.status) announce_task_change(stores.events, change);
      },
      note);
  if (!moved) return failure(moved.error());
  if (!*moved) return not_found("Task");
  // Called after the store has the new status, so the pipeline decides how the goal goes on from
  // the moved task and not the old copy.
  stores.pipeline.task_changed((*moved)->task);
  return ApiResponse::json(task_json((*moved)->task));
}

// Moves the task in review to the person's decision and keeps the decision for the ledger.
Result<ApiResponse> decide(ActionStores& stores, const Task& task, std::string_view decision,
                           std::string_view note = {}) {
  auto moved = move_task(stores, task, decision, note);
  // A task that vanished comes back as a not-found response, not as an error, so the status code
  // is tested too; without that, a decision would be recorded for a move that never happened.
  if (!moved || moved->status != 200) return moved;
  auto kept = stores.database.transaction([&](Connection& connection) -> Result<void> {
    auto first = record_task_decision(connection, task, decision, now_iso8601());
    if (!first) return failure(first.error());
    // When record_task_decision answers false, the transaction ends here with success and neither
    // trust nor corrections are touched.
    if (!*first) return {};
    // Trust is worked out per adapter and goal, so a task without a goal has none to update.
    if (task.goal_id) {
      if (auto trusted = trust_after_decision(connection, task.assigned_adapter, *task.goal_id, decision);
          !trusted)
        return trusted;
    }
    if (decision == "approved") return count_effective_corrections(connection, task.id);
    return {};
  });
  if (!kept) return failure(kept.error());
  return moved;
}

Result<ApiResponse> approve(ActionStores& stores, const ApiRequest& request) {
  auto task = existing_task(stores, request);
  if (!task) return task.error();
  if (task->status != "awaiting_review") return wrong_status(*task, "approved");
  // Comes after the status check and has two layers: the outer one fails when the check itself
  // cannot be made, while the inner one holds a refusal whose code and message go to the client.
  auto refusal = approval_refusal(stores.database, *task);
  if (!refusal) return failure(refusal.error());
  if (*refusal) return ApiResponse::error(409, (*refusal)->code, (*refusal)->message);
  return decide(stores, *task, "approved");
}

Result<ApiResponse> reject(ActionStores& stores, const ApiRequest& request) {
  auto task = existing_task(stores, request);
  if (!task) return task.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto comment = text_field(*body, {"comment"}, longest_rejection_comment);
  if (!comment) return comment.error();
  std::string text = trimmed(comment->value_or(""));
  if (text.empty()) return bad_request("comment is required.");
  // Unlike approval, rejection is also open to a task whose verification failed.
  if (task->status != "awaiting_review" && task->status != "verify_failed")
    return wrong_status(*task, "rejected");
  bool has_work = false;
  // The comment is stored before the status moves, so if this fails the task is still undecided. A
  // task without runs keeps its comment but has no transcript to add it to, and has_work stays
  // false.
  auto kept = stores.database.transaction([&](Connection& connection) -> Result<void> {
    if (auto stored = store_rejection_comment(connection, task->id, text); !stored) return stored;
    auto runs = runs_of_task(connection, task->id);
    if (!runs) return failure(runs.error());
    if (runs->empty()) return {};
    has_work = runs->front().worktree.has_value();
    return append_transcript_message(connection, runs->front().id, "hitl", text, now_iso8601());
  });
  if (!kept) return failure(kept.error());
  auto decided = decide(stores, *task, "rejected", text);
  // A task no agent of the runner worked on has no work to go on with; it stays rejected.
  if (!decided || decided->status != 200 || !has_work) return decided;
  // The comment goes back to the agent: a new run on the task's branch, which the answer shows.
  // When none can start the task fails, as any run that does not start, and the answer says so.
  auto sent = stores.pipeline.send_back(task->id);
  if (sent) return ApiResponse::json(task_json(*sent));
  // Read again because the failed attempt may have changed the status since the rejection was
  // stored.
  auto now = stores.tasks.find(task->id);
  if (!now) return failure(now.error());
  if (!*now) return not_found("Task");
  nlohmann::json answer = task_json(**now);
  // The answer is still a success, as the rejection itself was stored; this extra field is how a
  // client learns that no new run started.
  answer["rerunError"] = sent.error().message;
  return ApiResponse::json(answer);
}

// Takes one of two paths. If the runner accepts a stop for at least one live run, the run's end
// settles the task and this waits for it; otherwise the task is moved to failed directly.
Result<ApiResponse> stop(ActionStores& stores, const ApiRequest& request) {
  auto task = existing_task(stores, request);
  if (!task) return task.error();
  if (task->status != "running") return wrong_status(*task, "stopped");
  auto runs = stores.database.with_connection(
      [&](Connection& connection) { return runs_of_task(connection, task->id); });
  if (!runs) return failure(runs.error());
  bool stopping = false;
  for (const RunnerRun& run : *runs) {
    // The call stands to the left of the || on purpose: with the operands swapped, the first run
    // stopped would short-circuit the rest and leave them running.
    if (run.status == "queued" || run.status == "running") stopping = stores.runner.stop(run.id) || stopping;
  }
  if (stopping) {
    // The run's end fails the task with "Stopped by user"; the answer shows it once stored, which
    // is once the run's processes are gone. The record is read again as each run ends.
    auto until = std::chrono::steady_clock::now() + stores.runner.longest_stop();
    for (;;) {
      // The count is taken before the task is read. A run that ends between the read and the wait
      // then makes the count differ from this value, so its end is not missed.
      const std::uint64_t ended = stores.runner.ended_runs();
      auto current = stores.tasks.find(task->id);
      if (!current) return failure(current.error());
      if (!*current) return not_found("Task");
      // Any status but running ends the wait, so a task that finished in some other way just
      // before the stop is shown as it is.
      if ((*current)->status != "running") return ApiResponse::json(task_json(**current));
      // Tested after the read, so even when the wait runs out the task is read one last time
      // before the error is given.
      if (std::chrono::steady_clock::now() >= until)
        return ApiResponse::error(500, "STOP_UNFINISHED", "The task's run has not ended yet.");
      stores.runner.wait_for_run_end(ended, until);
    }
  }
  // No run of the runner holds it: the task ends here, its run with it.
  if (!runs->empty()) {
    auto noted = stores.database.transaction([&](Connection& connection) {
      return append_transcript_message(connection, runs->front().id, "system", "Stopped by user",
                                       now_iso8601());
    });
    if (!noted) return failure(noted.error());
  }
  return move_task(stores, *task, "failed");
}

Result<ApiResponse> archive(ActionStores& stores, const ApiRequest& request) {
  auto task = existing_task(stores, request);
  if (!task) return task.error();
  // A task in any other status, such as running or awaiting_review, must be settled first and gets
  // a 409 here.
  static const std::initializer_list<std::string_view> archivable = {"done", "approved", "cancelled",
                                                                     "failed", "rejected"};
  if (std::ranges::find(archivable, task->status) == archivable.end()) return wrong_status(*task, "archived");
  return move_task(stores, *task, "archived");
}

nlohmann::json checklist_json(const std::vector<ChecklistItem>& checklist) {
  nlohmann::json items = nlohmann::json::array();
  for (const ChecklistItem& item : checklist) items.push_back({{"text", item.text}, {"state", item.state}});
  return items;
}

// Gives "--" for a run that has not finished or whose times cannot be parsed. 59 seconds give
// "59s" and 125 give "2m 5s"; there is no hours part, so 3700 give "61m 40s".
std::string duration_text(const RunnerRun& run) {
  auto started = parse_iso8601(run.started_at);
  auto finished = run.finished_at ? parse_iso8601(*run.finished_at) : std::nullopt;
  if (!started || !finished) return "--";
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*finished - *started).count();
  if (seconds < 60) return std::to_string(seconds) + "s";
  return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
}

// Describes the first run in the task's list. A task without runs still gets its checklist, with a
// null summary and a risk map made from no files.
Result<ApiResponse> review_analysis(ActionStores& stores, const ApiRequest& request) {
  auto task = existing_task(stores, request);
  if (!task) return task.error();
  auto checklist = task_checklist(stores.database, *task);
  if (!checklist) return failure(checklist.error());
  auto runs = stores.database.with_connection(
      [&](Connection& connection) { return runs_of_task(connection, task->id); });
  if (!runs) return failure(runs.error());

  std::vector<ChangedFile> files;
  nlohmann::json summary = nullptr;
  if (!runs->empty()) {
    const RunnerRun& run = runs->front();
    // A diff that cannot be had is not an error: the list stays empty and the file and line counts
    // are zero. Token counts below likewise stay zero when no agent run can be read.
    if (auto diff = stores.runner.diff(run.id)) files = std::move(diff->files);
    std::int64_t tokens_in = 0, tokens_out = 0;
    auto agents = AgentRunRepository(stores.database).list({task->id, 1});
    if (agents && !agents->empty()) {
      tokens_in = agents->front().tokens_in;
      tokens_out = agents->front().tokens_out;
    }
    std::int64_t added = 0, removed = 0;
    for (const ChangedFile& file : files) {
      added += file.lines_added;
      removed += file.lines_removed;
    }
    summary = {{"adapter", run.adapter},       {"model", nullptr},        {"duration", duration_text(run)},
               {"tokensIn", tokens_in},        {"tokensOut", tokens_out}, {"pipelineRole", run.pipeline_role},
               {"filesChanged", files.size()}, {"linesAdded", added},     {"linesRemoved", removed}};
  }
  return ApiResponse::json(
      {{"summary", summary}, {"riskMap", risk_map(files)}, {"checklist", checklist_json(*checklist)}});
}

Result<ApiResponse> update_checklist(ActionStores& stores, const ApiRequest& request) {
  auto task = existing_task(stores, request);
  if (!task) return task.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  // Indexes start at zero, so the highest one accepted is one below the maximum. This bounds only
  // the number; whether this task's checklist has such an item is found out by the update itself.
  auto index = integer_field(*body, {"itemIndex"}, 0, static_cast<std::int64_t>(most_checklist_items) - 1);
  if (!index) return index.error();
  if (!*index) return bad_request("itemIndex is required.");
  auto state = choice_field(*body, {"state"}, checklist_states);
  if (!state) return state.error();
  if (!*state) return bad_request("state is required.");
  // The checklist is drawn before the update, and only a failure matters here; its items are not
  // used.
  if (auto drawn = task_checklist(stores.database, *task); !drawn) return failure(drawn.error());
  auto changed = stores.database.transaction([&](Connection& connection) {
    return set_checklist_state(connection, task->id, static_cast<std::size_t>(**index), **state);
  });
  if (!changed) return failure(changed.error());
  if (!*changed) return bad_request("The checklist has no item " + std::to_string(**index) + ".");
  // Read again after the transaction, so the answer shows the checklist as stored.
  auto checklist = task_checklist(stores.database, *task);
  if (!checklist) return failure(checklist.error());
  return ApiResponse::json({{"checklist", checklist_json(*checklist)}});
}

}  // namespace

std::vector<Route> task_action_routes(const RouteContext& context) {
  auto stores = std::make_shared<ActionStores>(ActionStores{
      context.database, TaskRepository(context.database), context.events, context.runner, context.pipeline});
  // Wraps a plain function as a route handler. The actions share one signature, and each wrapper
  // holds its own shared_ptr, so the stores last as long as the routes do.
  auto handle = [stores](Result<ApiResponse> (*action)(ActionStores&, const ApiRequest&)) {
    return [stores, action](const ApiRequest& request) { return action(*stores, request); };
  };
  return {
      {HttpMethod::post, "/api/tasks/:taskId/approve", handle(approve)},
      {HttpMethod::post, "/api/tasks/:taskId/reject", handle(reject)},
      {HttpMethod::post, "/api/tasks/:taskId/stop", handle(stop)},
      {HttpMethod::post, "/api/tasks/:taskId/archive", handle(archive)},
      {HttpMethod::get, "/api/tasks/:taskId/review-analysis", handle(review_analysis)},
      {HttpMethod::patch, "/api/tasks/:taskId/review-analysis/checklist", handle(update_checklist)},
  };
}

}  // namespace kestrune::sidecar
