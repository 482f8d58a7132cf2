/*
 * Shows the agent runs kept in the database and the sessions that agent CLIs left on this machine,
 * and imports such a session as a chat task. Found sessions are read from the session stores on
 * each request, and the database tells which of them were imported. An import keeps a fixed order:
 * check the ids, read the session, settle its folder, restore a run's lost worktree, write the
 * records in one transaction, and last add a worktree where one is still needed.
 */
#include "sidecar/routes/session_routes.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "sidecar/agents/agent_registry.h"
#include "sidecar/http/request_body.h"
#include "sidecar/runs/run_refusal.h"
#include "sidecar/runs/session_takeover.h"
#include "sidecar/sessions/found_sessions.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/audit_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/session_run_repository.h"
#include "sidecar/store/task_repository.h"
#include "sidecar/store/transcript_repository.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t most_runs = 100;
constexpr std::int64_t most_found_sessions = 200;
constexpr std::int64_t most_transcript_messages = 5000;
constexpr std::size_t longest_search = 500;
constexpr std::size_t longest_session_id = 128;
constexpr std::string_view cloud_prefix = "cloud:";

nlohmann::json session_run_json(const SessionRun& run) {
  // An adapter "cloud:abc" gives isCloud true and cloudModel "abc". Without the prefix cloudModel
  // is null, so the key is present either way.
  bool cloud = run.adapter.starts_with(cloud_prefix);
  return {{"id", run.id},
          {"adapter", run.adapter},
          {"isCloud", cloud},
          {"cloudModel", cloud ? nlohmann::json(run.adapter.substr(cloud_prefix.size())) : nlohmann::json()},
          {"status", run.status},
          {"startedAt", run.started_at},
          {"endedAt", nullable(run.ended_at)},
          {"taskId", nullable(run.task_id)},
          {"taskTitle", nullable(run.task_title)},
          {"goalTitle", nullable(run.goal_title)},
          {"messageCount", run.message_count},
          {"tokensIn", run.tokens_in},
          {"tokensOut", run.tokens_out},
          {"pipelineRole", run.pipeline_role},
          {"errorMessage", nullable(run.error_message)}};
}

// `can_take_over`: a chat can go on with the session here, so the page offers to take it over.
nlohmann::json found_session_json(const FoundSession& session, std::string_view status, bool can_take_over) {
  return {{"id", session.id},
          {"adapter", session.adapter},
          {"status", status},
          {"summary", nullable(session.summary)},
          {"projectDir", session.project_dir},
          {"gitBranch", nullable(session.git_branch)},
          {"messageCount", session.message_count},
          {"tokenEstimate", session.token_estimate},
          {"startedAt", session.started_at},
          {"lastModifiedAt", session.last_modified_at},
          {"sourcePath", session.source_path},
          {"canTakeOver", can_take_over}};
}

// What the transcript keeps of a CLI's role: its "assistant" is this system's "agent".
std::string_view transcript_role(std::string_view role) { return role == "assistant" ? "agent" : role; }

// A tool call says nothing itself; the transcript keeps what it called.
std::string transcript_content(const FoundMessage& message) {
  // Text of its own wins. Otherwise a call of the tool "read" with the input "x" is kept as "read
  // x", without an input as "read", and a message with neither stays empty.
  if (!message.content.empty() || !message.tool_name) return message.content;
  return *message.tool_name + (message.tool_input ? " " + *message.tool_input : "");
}

// Builds the query from optional parameters and refuses the first bad one before the database is
// asked.
Result<ApiResponse> list_runs(SessionRunRepository& runs, const ApiRequest& request) {
  SessionRunQuery query;
  if (auto adapter = request.query.find("adapter");
      adapter != request.query.end() && !adapter->second.empty()) {
    if (adapter->second.size() > 200) return bad_request("adapter is too long.");
    query.adapter = adapter->second;
  }
  if (auto text = request.query.find("q"); text != request.query.end()) {
    // Trimmed before it is measured, so blanks around the text do not count, and a search of
    // blanks alone sets no filter.
    std::string search = trimmed(text->second);
    if (search.size() > longest_search) return bad_request("q must be at most 500 characters.");
    if (!search.empty()) query.text = std::move(search);
  }
  auto sort = choice_query(request, "sort", {"date", "tokens", "adapter", "duration"});
  if (!sort) return sort.error();
  // A sort by date, or none at all, matches none of these lines and leaves the query's own default
  // in place.
  if (*sort == "tokens") query.sort = SessionRunSort::tokens;
  if (*sort == "adapter") query.sort = SessionRunSort::adapter;
  if (*sort == "duration") query.sort = SessionRunSort::duration;
  auto order = choice_query(request, "order", {"asc", "desc"});
  if (!order) return order.error();
  // Only an explicit "asc" sorts upwards; "desc" and a missing order both sort downwards.
  query.ascending = *order == "asc";
  // The same number is passed twice, so a request without a limit gets as many runs as one that
  // asks for the most.
  auto limit = limit_query(request, most_runs, most_runs);
  if (!limit) return limit.error();
  query.limit = *limit;

  auto page = runs.list(query);
  if (!page) return failure(page.error());
  nlohmann::json list = nlohmann::json::array();
  for (const SessionRun& run : page->records) list.push_back(session_run_json(run));
  // The total comes from the repository and not from the length of the list, which the limit may
  // have cut.
  return ApiResponse::json({{"runs", list}, {"total", page->total}});
}

Result<ApiResponse> run_transcript(Database& database, SessionRunRepository& runs,
                                   const ApiRequest& request) {
  auto id = id_parameter(request, "runId");
  if (!id) return id.error();
  // Looked up first, so an unknown id answers "not found" instead of an empty transcript; the run
  // is also part of the answer.
  auto run = runs.find(*id);
  if (!run) return failure(run.error());
  if (!*run) return not_found("Run");
  auto lines = TranscriptRepository(database).latest(*id, most_transcript_messages);
  if (!lines) return failure(lines.error());
  nlohmann::json messages = nlohmann::json::array();
  for (const TranscriptMessage& line : *lines)
    messages.push_back({{"role", line.role}, {"content", line.content}, {"timestamp", line.ts}});
  return ApiResponse::json({{"messages", messages}, {"run", session_run_json(**run)}});
}

Result<bool> was_imported(Database& database, const FoundSession& session) {
  return database.with_connection([&](Connection& connection) -> Result<bool> {
    auto imported = find_imported_session(connection, session.adapter, session.id);
    if (!imported) return failure(imported.error());
    return imported->has_value();
  });
}

// Whether a take-over can work in each folder, found once per folder for sessions that share one.
using OfferedFolders = std::map<std::string, bool, std::less<>>;

// The session as the list and its detail show it.
Result<nlohmann::json> listed_session(Database& database, const AgentRunner& runner,
                                      const FoundSession& session, OfferedFolders& offered) {
  auto imported = was_imported(database, session);
  if (!imported) return failure(imported.error());
  // Sessions of one folder share one entry. The lookup uses the normalised project folder, while
  // the entry is stored under place->folder, so both must have the same form for the cache to save
  // any work.
  auto known = offered.find(normal_folder_text(session.project_dir));
  if (known == offered.end()) {
    auto place = take_over_folder(database, runner, session);
    if (!place) return failure(place.error());
    // Only whether there is a refusal is kept, not its reason. emplace returns the entry for the
    // folder whether it is new or was there already, so known is valid in both cases.
    known = offered.emplace(place->folder, !place->refused).first;
  }
  return found_session_json(session, *imported ? "imported" : "found", known->second);
}

Result<ApiResponse> discover(Database& database, const AgentRunner& runner, const ApiRequest& request) {
  auto limit = limit_query(request, most_found_sessions, most_found_sessions);
  if (!limit) return limit.error();
  nlohmann::json list = nlohmann::json::array();
  // Lives for one request only, so a folder that has changed since is judged afresh by the next
  // one.
  OfferedFolders offered;
  for (const FoundSession& session :
       discover_sessions(session_stores_from_environment(), static_cast<std::size_t>(*limit))) {
    auto listed = listed_session(database, runner, session, offered);
    // One session that cannot be judged fails the whole list, rather than going missing from it
    // unnoticed.
    if (!listed) return failure(listed.error());
    list.push_back(std::move(*listed));
  }
  return ApiResponse::json({{"sessions", list}});
}

Result<ApiResponse> found_transcript(Database& database, const AgentRunner& runner,
                                     const ApiRequest& request) {
  auto adapter = id_parameter(request, "adapter");
  if (!adapter) return adapter.error();
  auto id = id_parameter(request, "sessionId");
  if (!id) return id.error();
  auto session = read_found_session(session_stores_from_environment(), *adapter, *id);
  if (!session) return not_found("Session");
  // A single session gains nothing from the cache; it is here because listed_session needs one,
  // and using that function keeps this view equal to the list's.
  OfferedFolders offered;
  auto listed = listed_session(database, runner, *session, offered);
  if (!listed) return failure(listed.error());
  nlohmann::json messages = nlohmann::json::array();
  for (const FoundMessage& message : session->messages) {
    // The role is shown as the session has it; the change to the transcript's own role names
    // happens only on import.
    nlohmann::json line = {{"role", message.role}, {"content", message.content}};
    if (message.timestamp) line["timestamp"] = *message.timestamp;
    if (message.tool_name) line["toolName"] = *message.tool_name;
    // toolUse appears only when the call has an input; a call without one is still named by
    // toolName.
    if (message.tool_input)
      line["toolUse"] = {{"name", message.tool_name.value_or("")}, {"input", *message.tool_input}};
    messages.push_back(std::move(line));
  }
  return ApiResponse::json({{"messages", messages}, {"session", std::move(*listed)}});
}

// A task that goes on with the session, holding its transcript in a run on the session's folder;
// importing the same session again answers the same task. Both are the chat's ("chat" their role),
// not an implementation step waiting for a run of the pipeline that never comes.
Result<ApiResponse> import_session(Database& database, AgentRunner& runner, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  // The accepted adapters come from the registry, so an agent that gains sessions there is
  // accepted here without a change.
  std::vector<std::string> keeping_sessions;
  for (const AgentAdapter* agent : agents_with_sessions()) keeping_sessions.push_back(agent->id());
  auto adapter = choice_field(*body, {"adapter"}, keeping_sessions);
  if (!adapter) return adapter.error();
  // Checked below against the form of the adapter's own session ids.
  auto session_id = text_field(*body, {"sessionId", "session_id"}, longest_session_id);
  if (!session_id) return session_id.error();
  auto project_dir = text_field(*body, {"projectDir", "project_dir"}, 4096);
  if (!project_dir) return project_dir.error();
  // Both are dereferenced from here on, so a missing one has to be refused now.
  if (!*adapter || !*session_id) return bad_request("adapter and sessionId are required.");

  std::vector<SessionStore> stores = session_stores_from_environment();
  // The id goes back to the CLI when a chat resumes the session: only its own form is taken.
  auto store = std::ranges::find(stores, **adapter, &SessionStore::adapter);
  // An adapter may be a valid choice and still have no store in this environment; then there is no
  // session to find.
  if (store == stores.end()) return not_found("Session");
  if (!is_session_id(store->format, **session_id))
    return bad_request("sessionId \"" + **session_id + "\" is not a " + **adapter + " session id" +
                           (store->format == SessionFormat::kestrune ? "" : ", which is a UUID") + ".",
                       "INVALID_SESSION_ID");
  auto session = read_found_session(stores, **adapter, **session_id);
  if (!session) return not_found("Session");
  // The session's own folder decides where the task works; the caller cannot point it elsewhere.
  auto place = take_over_folder(database, runner, *session);
  if (!place) return failure(place.error());
  const std::string& folder = place->folder;
  // The caller's folder is optional and serves only as a cross-check. It is brought to its normal
  // form first, so another spelling that normalises to the same text still passes.
  if (*project_dir && normal_folder_text(**project_dir) != folder)
    return bad_request("projectDir is not the folder the session was found in.", "PROJECT_DIR_MISMATCH");
  // A run's worktree that is gone is made again, on its branch, where the session was recorded.
  std::optional<RunWorktree> restored;
  // With an error_code, is_directory returns false instead of throwing, so a path that cannot be
  // read gets the same answer as one that is missing.
  std::error_code missing;
  if (place->run) {
    // The refusal's text becomes part of the answer, so it must read well inside that sentence.
    if (place->refused)
      return bad_request("The session cannot go on here: " + *place->refused + ".", "WORKTREE_GONE");
    // Comes before the transaction, because the repository, path and base commit it yields are
    // written there. It works on files as well, which a rollback of the database does not bring
    // back.
    auto made = runner.restore_worktree(*place->run);
    if (!made) return refused(made.error());
    restored = std::move(*made);
  } else if (!fs::is_directory(folder, missing)) {
    return bad_request("The session's folder " + folder + " is not a folder on this machine.",
                       "DIRECTORY_NOT_FOUND");
  }

  // Set inside the transaction when the session was imported before. Afterwards it decides between
  // 200 and 201, and whether a worktree is added.
  std::optional<ImportedSession> earlier;
  // Made out here because the id is needed twice: for the records in the transaction and for the
  // worktree after it.
  std::string run_id = new_record_id("run");
  // Each step hands its failure back from this body, so a failing step ends the import before the
  // record that marks the session as imported is written.
  auto imported = database.transaction([&](Connection& connection) -> Result<ImportedSession> {
    // Asked in the same transaction that stores the import at its end, so the check and the new
    // record belong together.
    auto found = find_imported_session(connection, session->adapter, session->id);
    if (!found) return failure(found.error());
    if (*found) {
      earlier = **found;
      // Returns the earlier record before anything is written, so a repeated import adds no second
      // task, run or audit event.
      return **found;
    }
    // The project is the repository's, not that of a run's worktree.
    if (auto project = local_project_of_folder(connection, restored ? restored->repository : folder);
        !project)
      return failure(project.error());
    // The fields are filled by position, so a change in their order must be followed here. A
    // session without a summary gets a title made from its adapter.
    NewTask task{std::nullopt,
                 session->summary.value_or("Imported " + session->adapter + " session"),
                 "Goes on with the " + session->adapter + " session " + session->id + " found at " +
                     session->source_path + ".",
                 "chat",
                 session->adapter,
                 std::nullopt,
                 "block"};
    auto made = insert_task(connection, task, std::nullopt);
    if (!made) return failure(made.error());
    // Stored as queued and moved to completed further down in the same transaction, so the
    // committed run does not wait for anyone to start it. These fields too are filled by position.
    RunnerRun run{run_id,           made->id,     "task",   made->id,     std::nullopt,
                  session->adapter, "chat",       "queued", std::nullopt, std::nullopt,
                  std::nullopt,     std::nullopt, {},       std::nullopt};
    if (auto stored = store_queued_run(connection, run); !stored) return failure(stored.error());
    // The new run is given the restored worktree as its own, so the chat goes on where the session
    // was recorded; no second one is added later.
    if (restored) {
      auto kept = set_run_worktree(connection, run_id, restored->repository, restored->worktree,
                                   restored->base_commit);
      if (!kept) return failure(kept.error());
    }
    // The list names the states the run may leave, here just the one it was stored with above.
    auto ended = transition_run(connection, run_id, "completed", {"queued"}, std::nullopt);
    if (!ended) return failure(ended.error());
    // Messages are appended in the session's order, with the role and content the transcript uses.
    // One without a time of its own gets the session's start, so several such messages share the
    // same timestamp.
    for (const FoundMessage& message : session->messages) {
      auto kept = append_transcript_message(connection, run_id, transcript_role(message.role),
                                            transcript_content(message),
                                            message.timestamp.value_or(session->started_at));
      if (!kept) return failure(kept.error());
    }
    // Written in the same transaction as the task it names, so the audit log gets its entry
    // together with the import.
    auto audited = append_audit_event(
        connection,
        {"session_imported", "user", session->adapter, "task", made->id,
         made->title + ": " + std::to_string(session->message_count) + " messages of the " +
             session->adapter + " session " + session->id,
         nlohmann::json{{"sessionId", session->id}, {"sourcePath", session->source_path}}.dump()});
    if (!audited) return failure(audited.error());
    ImportedSession record{made->id, session->message_count};
    // This is the record find_imported_session looks for, under the same adapter and session id.
    // It comes last, after all that it vouches for.
    if (auto stored = store_imported_session(connection, session->adapter, session->id, record); !stored)
      return failure(stored.error());
    return record;
  });
  if (!imported) return failure(imported.error());
  // A worktree of the folder lets a chat go on with the work; a folder that is no repository
  // keeps its transcript all the same.
  if (!earlier && !restored) (void)runner.add_worktree(run_id, folder);
  // A repeated import answers with the earlier task and its message count, under 200 instead of
  // 201.
  return ApiResponse::json({{"taskId", imported->task_id}, {"messageCount", imported->message_count}},
                           earlier ? 200 : 201);
}

}  // namespace

// The run repository is shared by pointer among the handlers that use it. The database and the
// runner are captured by reference and must outlive the routes.
std::vector<Route> session_routes(const RouteContext& context) {
  auto runs = std::make_shared<SessionRunRepository>(context.database);
  Database& database = context.database;
  AgentRunner& runner = context.runner;
  // A path such as /api/sessions/runs/r1 fits the run pattern and also the later one of adapter
  // and session id; the more specific pattern stands first.
  return {
      {HttpMethod::get, "/api/sessions/runs",
       [runs](const ApiRequest& request) { return list_runs(*runs, request); }},
      {HttpMethod::get, "/api/sessions/runs/:runId",
       [&database, runs](const ApiRequest& request) { return run_transcript(database, *runs, request); }},
      {HttpMethod::get, "/api/sessions/discover",
       [&database, &runner](const ApiRequest& request) { return discover(database, runner, request); }},
      {HttpMethod::get, "/api/sessions/:adapter/:sessionId",
       [&database, &runner](const ApiRequest& request) {
         return found_transcript(database, runner, request);
       }},
      {HttpMethod::post, "/api/sessions/import",
       [&database, &runner](const ApiRequest& request) { return import_session(database, runner, request); }},
  };
}

}  // namespace kestrune::sidecar
