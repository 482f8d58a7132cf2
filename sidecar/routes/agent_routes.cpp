/*
 * Answers HTTP requests about agent runs, token usage, pipeline profiles and the agent pool.
 * Handlers check the request's parameters and body first, then ask a repository or the runner, and
 * build JSON from the result. A refused request comes back as an ordinary response, while a
 * repository error passes through failure() into the error side of Result. The repositories are
 * made once per call of agent_routes and shared by the handlers that capture them. The runner is
 * held as a plain pointer, so it must outlive the routes.
 */
#include "sidecar/routes/agent_routes.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/agents/adapter_detection.h"
#include "sidecar/agents/agent_registry.h"
#include "sidecar/http/request_body.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/custom_agent_repository.h"
#include "sidecar/store/pool_limits_repository.h"
#include "sidecar/store/profile_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/task_repository.h"
#include "sidecar/store/transcript_repository.h"

namespace kestrune::sidecar {

namespace {

constexpr std::string_view max_concurrent_key = "maxConcurrent";
constexpr std::string_view max_per_goal_key = "maxPerGoal";

// A stage named spec_reviewer goes out as spec_reviewer_agent and spec_reviewer_model, in snake
// case, while a change request uses the camel case of request_key. The stages are read by
// position, so profile.stages must match pipeline_stages in order and length.
nlohmann::json profile_json(const PipelineProfile& profile) {
  nlohmann::json record = {
      {"id", profile.id}, {"name", profile.name}, {"is_default", profile.is_default ? 1 : 0}};
  for (std::size_t stage = 0; stage < pipeline_stages.size(); ++stage) {
    std::string prefix(pipeline_stages[stage]);
    record[prefix + "_agent"] = profile.stages[stage].agent;
    record[prefix + "_model"] = nullable(profile.stages[stage].model);
  }
  return record;
}

Result<ApiResponse> profile_list(ProfileRepository& profiles) {
  auto list = profiles.list();
  if (!list) return failure(list.error());
  nlohmann::json data = nlohmann::json::array();
  for (const PipelineProfile& profile : *list) data.push_back(profile_json(profile));
  return ApiResponse::json({{"data", data}});
}

// Compared with the character count of the trimmed name. The refusal text in the create route
// spells out the 100, so change both together.
constexpr std::size_t longest_profile_name = 100;
constexpr std::size_t longest_model_id = 200;

// "spec_reviewer" and "Agent" give "specReviewerAgent": the key a change request uses.
std::string request_key(std::string_view stage, std::string_view ending) {
  std::string key;
  // An underscore is dropped and raises just the next letter; the flag falls again once that
  // letter is written.
  bool upper = false;
  for (char c : stage) {
    if (c == '_') {
      upper = true;
      continue;
    }
    key += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return key + std::string(ending);
}

// Finds the stage a key names by building both keys of each stage and comparing whole strings, so
// case counts, and a stage added to pipeline_stages is accepted without a change here. The result
// holds the stage's index and whether the key names a model; the value stays empty until
// change_profile fills it in.
std::optional<StageChange> stage_key(std::string_view key) {
  for (std::size_t stage = 0; stage < pipeline_stages.size(); ++stage) {
    if (key == request_key(pipeline_stages[stage], "Agent")) return StageChange{stage, false, std::nullopt};
    if (key == request_key(pipeline_stages[stage], "Model")) return StageChange{stage, true, std::nullopt};
  }
  return std::nullopt;
}

// A local CLI, a cloud model ("cloud:" and its id) or a registered custom agent.
Result<bool> is_known_agent(CustomAgentRepository& agents, std::string_view agent) {
  if (is_cli_agent(agent)) return true;
  // The prefix is six characters long, so "cloud:some-model" is judged by "some-model" alone. The
  // custom agent repository is not asked about it.
  if (agent.starts_with("cloud:")) return is_plain_id(agent.substr(6));
  // A malformed id is answered as unknown before the database is asked, while a failed lookup
  // below stays an error.
  if (!is_plain_id(agent)) return false;
  auto found = agents.find(agent);
  if (!found) return failure(found.error());
  return found->has_value();
}

// Checks each key and value before it writes, so one bad entry refuses the whole request and
// leaves the profile as it was. The changes are gathered in one list and handed over in a single
// update, after which the profile is read again for the answer.
Result<ApiResponse> change_profile(ProfileRepository& profiles, CustomAgentRepository& agents,
                                   const ApiRequest& request) {
  auto id = id_parameter(request, "profileId");
  if (!id) return id.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  if (body->empty()) return bad_request("Name at least one stage's agent or model.", "INVALID_PROFILE");

  std::vector<StageChange> changes;
  for (const auto& [key, value] : body->items()) {
    auto change = stage_key(key);
    if (!change) return bad_request("Unknown profile key: " + key + ".", "INVALID_PROFILE");
    if (change->model) {
      // A null model leaves the change without a value and is still passed to the update. An agent
      // has no such case: null is refused there.
      if (!value.is_null()) {
        // The type is tested first because get_ref throws on a value that is not a string. The
        // size is in bytes. Without the cast, UTF-8 bytes from 0x80 up would be negative where
        // char is signed and would be refused as control characters.
        bool fits = value.is_string() && !value.get_ref<const std::string&>().empty() &&
                    value.get_ref<const std::string&>().size() <= longest_model_id &&
                    std::ranges::none_of(value.get_ref<const std::string&>(),
                                         [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        if (!fits) return bad_request(key + " must be a model id or null.", "INVALID_PROFILE");
        change->value = value.get<std::string>();
      }
    } else {
      if (!value.is_string()) return bad_request(key + " must name an agent.", "INVALID_PROFILE");
      auto known = is_known_agent(agents, value.get_ref<const std::string&>());
      if (!known) return failure(known.error());
      if (!*known) {
        return bad_request(key + " must be claude, gemini, codex, a cloud: model or a custom agent's id.",
                           "UNKNOWN_AGENT");
      }
      change->value = value.get<std::string>();
    }
    changes.push_back(std::move(*change));
  }
  auto updated = profiles.update(*id, changes);
  if (!updated) return failure(updated.error());
  if (!*updated) return not_found("Profile");
  // The profile can be gone between the update and this second read, so the empty case is answered
  // here too.
  auto profile = profiles.find(*id);
  if (!profile) return failure(profile.error());
  if (!*profile) return not_found("Profile");
  return ApiResponse::json(profile_json(**profile));
}

// The same keys are present in each record; taskId and finishedAt go through nullable because a
// run may have no task or no end yet.
nlohmann::json agent_run_json(const AgentRun& run) {
  return {{"id", run.id},
          {"adapter", run.adapter},
          {"pipelineRole", run.pipeline_role},
          {"status", run.status},
          {"taskId", nullable(run.task_id)},
          {"taskTitle", run.task_title},
          {"tokensIn", run.tokens_in},
          {"tokensOut", run.tokens_out},
          {"startedAt", run.started_at},
          {"finishedAt", nullable(run.finished_at)}};
}

// The prompt templates of a run: its role's, its project's industry when set, its task's.
nlohmann::json run_templates(const RunPromptSources& sources) {
  // The role "spec_reviewer" gives the id "spec-reviewer" and the label "Spec reviewer agent".
  std::string id = sources.pipeline_role;
  std::ranges::replace(id, '_', '-');
  std::string label = sources.pipeline_role;
  std::ranges::replace(label, '_', ' ');
  // An empty role has no first letter to raise, and writing to label[0] would then touch the
  // string's terminator.
  if (!label.empty()) label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
  nlohmann::json templates = nlohmann::json::array();
  templates.push_back(
      {{"id", id}, {"label", label + " agent"}, {"category", "role"}, {"selectionSource", "pipeline role"}});
  if (sources.industry_template && !sources.industry_template->empty())
    templates.push_back({{"id", *sources.industry_template},
                         {"label", "Industry"},
                         {"category", "industry"},
                         {"selectionSource", "project setting"}});
  if (sources.task_title)
    templates.push_back({{"id", "task-brief"},
                         {"label", *sources.task_title},
                         {"category", "task"},
                         {"selectionSource", "task"}});
  return templates;
}

// Takes the runner's counts once, so the numbers in one answer come from one reading. The
// concurrency limit goes out as both maxConcurrent and max_concurrent, the limit per goal just as
// max_per_goal. activeTasks gets one entry per element of active_adapters, so an adapter listed
// twice appears twice.
Result<ApiResponse> pool_status(const AgentRunner& runner) {
  PoolCounts counts = runner.counts();
  nlohmann::json active_tasks = nlohmann::json::array();
  for (const std::string& adapter : counts.active_adapters) active_tasks.push_back({{"adapter", adapter}});
  return ApiResponse::json({{"active", counts.active},
                            {"queued", counts.queued},
                            {"maxConcurrent", counts.limits.max_concurrent},
                            {"adapterLimits", nlohmann::json::object()},
                            {"activeTasks", active_tasks},
                            {"max_concurrent", counts.limits.max_concurrent},
                            {"max_per_goal", counts.limits.max_per_goal}});
}

// A pool limit of the body: absent, or a whole number from 1 to `largest`. Null is refused rather
// than taken as absent, since the page sends null for a field left without a number.
Checked<std::optional<int>> pool_limit(const nlohmann::json& body, std::string_view key, int largest) {
  auto found = body.find(key);
  if (found != body.end() && found->is_null()) {
    return std::unexpected(
        bad_request(std::string(key) + " must be a whole number from 1 to " + std::to_string(largest) + ".",
                    "INVALID_SETTING"));
  }
  auto value = integer_field(body, {key}, 1, largest);
  // Two layers are tested: the outer one holds the refusal of a bad value, the inner one is empty
  // when the key is absent, which is no error.
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  return static_cast<int>(**value);
}

// Refuses unknown names before reading the numbers, and reads both numbers before storing either,
// so a bad second limit does not leave the first one changed. An absent limit is passed on as
// nullopt. The answer has the form of /api/pool/status.
Result<ApiResponse> change_pool_limits(const AgentRunner& runner, PoolLimitsRepository& pool,
                                       const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  if (body->empty()) return bad_request("Give maxConcurrent or maxPerGoal.");
  for (const auto& [key, value] : body->items()) {
    if (key != max_concurrent_key && key != max_per_goal_key)
      return bad_request("Unknown pool setting: " + key + ".", "UNKNOWN_SETTING");
  }
  auto max_concurrent = pool_limit(*body, max_concurrent_key, largest_max_concurrent);
  if (!max_concurrent) return max_concurrent.error();
  auto max_per_goal = pool_limit(*body, max_per_goal_key, largest_max_per_goal);
  if (!max_per_goal) return max_per_goal.error();
  if (auto changed = pool.change(*max_concurrent, *max_per_goal); !changed) return failure(changed.error());
  return pool_status(runner);
}

}  // namespace

std::vector<Route> agent_routes(const RouteContext& context) {
  // The handlers capture these shared pointers by value, so a repository lives as long as the last
  // handler that uses it.
  auto profiles = std::make_shared<ProfileRepository>(context.database);
  auto tasks = std::make_shared<TaskRepository>(context.database);
  auto agents = std::make_shared<CustomAgentRepository>(context.database);
  auto runs = std::make_shared<AgentRunRepository>(context.database);
  auto pool = std::make_shared<PoolLimitsRepository>(context.database);
  auto transcripts = std::make_shared<TranscriptRepository>(context.database);
  AgentRunner* runner = &context.runner;
  return {
      {HttpMethod::get, "/api/agents",
       [runs](const ApiRequest& request) -> Result<ApiResponse> {
         auto task = id_query(request, "taskId");
         if (!task) return task.error();
         auto limit = limit_query(request, 100, 500);
         if (!limit) return limit.error();
         auto list = runs->list({*task, *limit});
         if (!list) return failure(list.error());
         nlohmann::json data = nlohmann::json::array();
         for (const AgentRun& run : *list) data.push_back(agent_run_json(run));
         return ApiResponse::json({{"data", data}});
       }},
      {HttpMethod::get, "/api/agent-runs/:runId/templates",
       [runs](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "runId");
         if (!id) return id.error();
         auto sources = runs->prompt_sources(*id);
         if (!sources) return failure(sources.error());
         if (!*sources) return not_found("Agent run");
         return ApiResponse::json({{"data", run_templates(**sources)}});
       }},
      {HttpMethod::get, "/api/adapters/usage",
       [tasks](const ApiRequest&) -> Result<ApiResponse> {
         auto usage = tasks->usage_by_adapter();
         if (!usage) return failure(usage.error());
         nlohmann::json adapters = nlohmann::json::array();
         for (const AdapterUsage& entry : *usage) {
           adapters.push_back({{"adapter", entry.adapter},
                               {"totalTokens", entry.total_tokens},
                               {"runs", entry.runs},
                               {"rateLimited", false}});
         }
         return ApiResponse::json({{"adapters", adapters}});
       }},
      {HttpMethod::get, "/api/profiles", [profiles](const ApiRequest&) { return profile_list(*profiles); }},
      {HttpMethod::get, "/api/pipeline-profiles",
       [profiles](const ApiRequest&) { return profile_list(*profiles); }},
      {HttpMethod::get, "/api/agents/:runId/transcript",
       [transcripts](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "runId");
         if (!id) return id.error();
         auto limit = limit_query(request, 500, 5000);
         if (!limit) return limit.error();
         // The run itself is not looked up, so an id for which no messages are found gives an
         // empty list, where the templates route answers "not found" for an unknown run.
         auto messages = transcripts->latest(*id, *limit);
         if (!messages) return failure(messages.error());
         nlohmann::json data = nlohmann::json::array();
         for (const TranscriptMessage& message : *messages) {
           data.push_back({{"id", std::to_string(message.id)},
                           {"role", message.role},
                           {"content", message.content},
                           {"ts", message.ts}});
         }
         return ApiResponse::json({{"data", data}});
       }},
      {HttpMethod::post, "/api/profiles",
       [profiles, runner](const ApiRequest& request) -> Result<ApiResponse> {
         auto body = json_object_body(request);
         if (!body) return body.error();
         auto name = body->find("name");
         // A missing name, or one that is not text, becomes empty here and is refused by the
         // length check below.
         std::string text =
             name != body->end() && name->is_string() ? trimmed(name->get_ref<const std::string&>()) : "";
         std::size_t length = character_count(text);
         if (length == 0 || length > longest_profile_name)
           return bad_request("name must be 1 to 100 characters.", "INVALID_PROFILE");
         // The request cannot name an agent: the new profile starts from a CLI picked among those
         // the runner reports as installed, and its stages are changed later through the patch
         // route.
         auto profile = profiles->create(text, preferred_cli(runner->installed_clis()));
         if (!profile) return failure(profile.error());
         return ApiResponse::json(profile_json(*profile), 201);
       }},
      {HttpMethod::post, "/api/profiles/:profileId/set-default",
       [profiles](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "profileId");
         if (!id) return id.error();
         auto changed = profiles->set_default(*id);
         if (!changed) return failure(changed.error());
         if (!*changed) return not_found("Profile");
         return ApiResponse::json({{"ok", true}});
       }},
      {HttpMethod::patch, "/api/profiles/:profileId",
       [profiles, agents](const ApiRequest& request) { return change_profile(*profiles, *agents, request); }},
      {HttpMethod::get, "/api/pool/status", [runner](const ApiRequest&) { return pool_status(*runner); }},
      {HttpMethod::patch, "/api/pool/config",
       [runner, pool](const ApiRequest& request) { return change_pool_limits(*runner, *pool, request); }},
      {HttpMethod::get, "/api/pool/ttb",
       [tasks, runner](const ApiRequest&) -> Result<ApiResponse> {
         auto work = tasks->remaining_work();
         if (!work) return failure(work.error());
         // The estimate: the average length of the runs agents have finished, times the tasks of
         // goals under way still to do, spread over the pool's slots. Without a finished run or
         // without work left there is nothing to estimate from, and the field is left out.
         nlohmann::json answer = nlohmann::json::object();
         // At least 1, so the division below is never by zero, even with a limit of 0.
         const std::int64_t pool_slots = std::max(1, runner->counts().limits.max_concurrent);
         // Adding half the slots before dividing rounds to the nearest whole number: an average of
         // 1000 ms, 5 tasks and 3 slots give (5000 + 1) / 3 = 1667, where plain integer division
         // would give 1666.
         if (work->average_run_ms && work->tasks_to_do > 0)
           answer["totalRemainingMs"] =
               (*work->average_run_ms * work->tasks_to_do + pool_slots / 2) / pool_slots;
         return ApiResponse::json(answer);
       }},
  };
}

}  // namespace kestrune::sidecar
