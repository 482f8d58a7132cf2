/*
 * Takes a research paper from import through analysis and planning to running goals, keeping its
 * progress in the paper record. The steps build on each other: analysis fills
 * key_contributions_json, planning turns that text into plan steps and stores the plan's id on the
 * paper, and implementing makes goals from chosen steps and starts them in the pipeline. The
 * handlers share one PaperStores, held by the route lambdas. A store that fails travels as the
 * outer Result's error, while a request that is refused is an ordinary ApiResponse. Analysis
 * outlasts its request and reports back through a callback that writes to the same paper.
 */
#include "sidecar/routes/paper_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "common/untrusted_json.h"
#include "sidecar/events/live_events.h"
#include "sidecar/http/request_body.h"
#include "sidecar/http/websocket_hub.h"
#include "sidecar/pipeline/goal_pipeline.h"
#include "sidecar/runs/run_refusal.h"
#include "sidecar/runs/spec_agent_run.h"
#include "sidecar/store/goal_repository.h"
#include "sidecar/store/paper_repository.h"
#include "sidecar/store/plan_repository.h"
#include "sidecar/store/profile_repository.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

namespace {

// Bounds sourceValue at import, and with it the analysis prompt, which carries the stored value
// whole.
constexpr std::size_t largest_source = 100'000;
// Holds at both ends of planning: plan_paper stops adding steps here, and implement_paper refuses
// a longer stepIds list. One request can therefore still name every step of a plan made from a
// paper.
constexpr std::size_t most_steps = 100;
constexpr std::int64_t largest_paper_page = 100;

// The values the list's status filter accepts. archive_paper spells out the same set without
// "archived", so a new status has to be added there too, or papers in it could not be archived.
const std::initializer_list<std::string_view> paper_statuses = {
    "pending", "analyzing", "analyzed", "planned", "implementing", "done", "archived", "error"};

// Shared by the answers of list, read, import, archive and analyze, so a changed key reaches them
// all. The contributions go out as the stored JSON text, not as a nested array, so a client has to
// parse that field a second time.
nlohmann::json paper_json(const Paper& paper) {
  return {{"id", paper.id},
          {"title", nullable(paper.title)},
          {"authors", nullable(paper.authors)},
          {"abstract", nullable(paper.abstract)},
          {"source_type", paper.source_type},
          {"source_value", paper.source_value},
          {"status", paper.status},
          {"key_contributions_json", nullable(paper.key_contributions_json)},
          {"plan_id", nullable(paper.plan_id)},
          {"project_id", nullable(paper.project_id)},
          {"created_at", paper.created_at}};
}

// Uses the same keys as step_json in plan_routes.cpp, so a step reads alike from either set of
// routes; change the two together.
nlohmann::json paper_step_json(const PlanStep& step) {
  return {{"id", step.id},         {"step_order", step.step_order},
          {"title", step.title},   {"description", nullable(step.description)},
          {"status", step.status}, {"promoted_to_goal_id", nullable(step.promoted_to_goal_id)}};
}

// The wording and first_json_array belong together: the agent is asked for one bare array because
// that is what gets picked out of its output. Of the four keys requested, plan_paper reads only
// title and description; the others just stay in the stored text.
std::string analysis_prompt(const Paper& paper) {
  std::string prompt =
      "Key contributions of a research paper\n"
      "List the paper's key contributions as one JSON array of objects with the keys id, title, description "
      "and complexity (\"low\", \"medium\" or \"high\"). Print the array and nothing after it; change no "
      "file.\n";
  // For a url the agent receives the address alone, as nothing here fetches the page. Any other
  // type is worded as an abstract, which holds because import_paper admits just these two.
  prompt +=
      paper.source_type == "url" ? "The paper is at this address:\n---\n" : "The paper's abstract:\n---\n";
  return prompt + paper.source_value + "\n";
}

// The references point at objects owned by whoever built the RouteContext, which must outlive the
// routes and any analysis still running.
struct PaperStores {
  PaperStores(const RouteContext& context)
      : database(context.database),
        papers(context.database),
        plans(context.database),
        goals(context.database),
        projects(context.database),
        profiles(context.database),
        runner(context.runner),
        pipeline(context.pipeline),
        events(context.events),
        data_folder(context.runner.settings().data_folder) {}
  Database& database;
  PaperRepository papers;
  PlanRepository plans;
  GoalRepository goals;
  ProjectRepository projects;
  ProfileRepository profiles;
  AgentRunner& runner;
  GoalPipeline& pipeline;
  WebSocketHub& events;
  // A copy taken at construction, so a later change of the runner's settings does not reach it.
  std::filesystem::path data_folder;
};

// Has three outcomes, so callers test twice: the outer Result fails when the store does, the inner
// Checked holds the ready answer for a bad id or an unknown paper, and only past both tests may
// the Paper be read.
Result<Checked<Paper>> paper_of(PaperStores& stores, const ApiRequest& request) {
  auto id = id_parameter(request, "paperId");
  if (!id) return Checked<Paper>(std::unexpect, id.error());
  auto paper = stores.papers.find(*id);
  if (!paper) return failure(paper.error());
  if (!*paper) return Checked<Paper>(std::unexpect, not_found("Paper"));
  return Checked<Paper>(std::move(**paper));
}

Result<ApiResponse> list_papers(PaperStores& stores, const ApiRequest& request) {
  auto limit = limit_query(request, largest_paper_page, largest_paper_page);
  if (!limit) return limit.error();
  auto status = choice_query(request, "status", paper_statuses);
  if (!status) return status.error();
  auto page = stores.papers.list({*status, *limit});
  if (!page) return failure(page.error());
  nlohmann::json data = nlohmann::json::array();
  for (const Paper& paper : page->records) data.push_back(paper_json(paper));
  return ApiResponse::json({{"data", data}, {"total", page->total}});
}

// Archiving keeps the paper, its plan and its goals; an archived paper stays as it is.
Result<ApiResponse> archive_paper(PaperStores& stores, const ApiRequest& request) {
  auto paper = paper_of(stores, request);
  if (!paper) return failure(paper.error());
  if (!*paper) return paper->error();
  // The list names each status but "archived", so archiving a second time moves nothing. Whether a
  // move took place is not looked at, since the answer is the same paper either way.
  auto moved =
      stores.papers.move((*paper)->id, "archived",
                         {"pending", "analyzing", "analyzed", "planned", "implementing", "done", "error"});
  if (!moved) return failure(moved.error());
  // Read again because the copy in hand still has the status from before the move.
  auto now = stores.papers.find((*paper)->id);
  if (!now || !*now) return failure(now ? "The paper is gone." : now.error());
  return ApiResponse::json(paper_json(**now));
}

Result<ApiResponse> import_paper(PaperStores& stores, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto type = choice_field(*body, {"sourceType", "source_type"}, {"url", "abstract"});
  if (!type) return type.error();
  auto value = text_field(*body, {"sourceValue", "source_value"}, largest_source);
  if (!value) return value.error();
  auto project = id_field(*body, {"projectId", "project_id"});
  if (!project) return project.error();
  if (!*type) return bad_request("sourceType must be \"url\" or \"abstract\".");
  // Trimming comes before the checks below, so a value of nothing but spaces is refused as
  // missing, just like an absent one.
  NewPaper paper{**type, trimmed(value->value_or("")), *project};
  if (paper.source_value.empty()) return bad_request("sourceValue is required.");
  // The prefix is compared exactly, so a scheme in capitals is refused. An abstract skips this
  // test.
  if (paper.source_type == "url" && !paper.source_value.starts_with("https://") &&
      !paper.source_value.starts_with("http://"))
    return bad_request("A paper's URL must start with https:// or http://.");
  // A paper may go without a project, but one that is named has to exist before the paper is
  // stored.
  if (paper.project_id) {
    auto known = stores.projects.find(*paper.project_id);
    if (!known) return failure(known.error());
    if (!*known) return bad_request("There is no project " + *paper.project_id + ".");
  }
  auto created = stores.papers.create(paper);
  if (!created) return failure(created.error());
  return ApiResponse::json(paper_json(*created), 201);
}

// The analysis is a run of the design stage's agent; its first JSON array becomes the contributions.
Result<ApiResponse> analyze_paper(PaperStores& stores, const ApiRequest& request) {
  auto paper = paper_of(stores, request);
  if (!paper) return failure(paper.error());
  if (!*paper) return paper->error();
  // The move doubles as the check that the paper is free. One that is already analyzing, or is
  // planned, implementing, done or archived, does not move and gets the 409, so a repeated request
  // starts no second run.
  auto moved = stores.papers.move((*paper)->id, "analyzing", {"pending", "analyzed", "error"});
  if (!moved) return failure(moved.error());
  if (!*moved)
    return ApiResponse::error(409, "PAPER_BUSY",
                              "The paper is " + (*paper)->status + "; it cannot be analysed now.");
  const std::string id = (*paper)->id;
  auto folder = scratch_folder(stores.data_folder, id);
  // With a folder, this starts as an empty success that the run's own result replaces; without
  // one, it carries the folder's error. Both kinds of failure then meet in the single check below.
  RunResult<std::string> started = folder ? RunResult<std::string>() : std::unexpected(folder.error());
  if (folder) {
    SpecAgentRun run;
    run.role = "paper_analysis";
    run.prompt = analysis_prompt(**paper);
    run.folder = std::move(*folder);
    run.owner = {"paper", id, std::nullopt, std::nullopt};
    // Called when the run ends, possibly long after this request has been answered, so the id is
    // captured by value. The repository is captured by reference and lives in the shared
    // PaperStores, which the routes keep alive. A failed run and a successful one without a usable
    // array both hand over no contributions.
    run.on_end = [&papers = stores.papers, id](bool succeeded, const std::string& output) {
      std::optional<std::string> contributions;
      if (succeeded) contributions = first_json_array(output);
      (void)papers.finish_analysis(id, contributions);
    };
    started = start_spec_agent_run(stores.runner, stores.database, std::move(run));
  }
  // The paper already stands at "analyzing" and no run will call on_end, so the analysis is closed
  // here. Otherwise the paper would stay busy, as a new analysis cannot start from that status.
  if (!started) {
    (void)stores.papers.finish_analysis(id, std::nullopt);
    return refused(started.error());
  }
  // Answered with 202 because the agent may still be working; the contributions show up in a later
  // read of the paper.
  auto now = stores.papers.find(id);
  if (!now || !*now) return failure(now ? "The paper is gone." : now.error());
  return ApiResponse::json(paper_json(**now), 202);
}

Result<ApiResponse> plan_paper(PaperStores& stores, const ApiRequest& request) {
  auto paper = paper_of(stores, request);
  if (!paper) return failure(paper.error());
  if (!*paper) return paper->error();
  // Planning again answers the plan made before.
  if ((*paper)->plan_id) {
    // If the plan has since been removed, control falls through and a new plan is made from the
    // stored contributions, replacing the old id.
    auto plan = stores.plans.find(*(*paper)->plan_id);
    if (!plan) return failure(plan.error());
    if (*plan) {
      nlohmann::json steps = nlohmann::json::array();
      for (const PlanStep& step : (*plan)->steps) steps.push_back(paper_step_json(step));
      return ApiResponse::json({{"plan_id", (*plan)->id}, {"steps", steps}});
    }
  }
  if (!(*paper)->key_contributions_json)
    return ApiResponse::error(409, "PAPER_NOT_ANALYZED", "Analyse the paper before planning from it.");
  // With exceptions turned off, unreadable text gives a discarded value instead of a throw. That
  // is not an array, so it ends in the 422 below.
  nlohmann::json contributions = nlohmann::json::parse(*(*paper)->key_contributions_json, nullptr, false);
  std::vector<PlanRepository::NewStep> steps;
  if (contributions.is_array()) {
    for (const nlohmann::json& contribution : contributions) {
      // Counts the steps kept, not the entries read: 105 entries of which 5 lack a title still
      // give 100 steps.
      if (steps.size() >= most_steps) break;
      // The contains test must come first, because reading a missing key with [] on a const object
      // is undefined in nlohmann::json.
      if (!contribution.is_object() || !contribution.contains("title") || !contribution["title"].is_string())
        continue;
      std::string title = trimmed(contribution["title"].get<std::string>());
      if (title.empty()) continue;
      // A description that is missing or not a string does not cost the entry its step;
      // implement_paper later uses the title in its place.
      std::optional<std::string> description;
      if (auto found = contribution.find("description"); found != contribution.end() && found->is_string())
        description = found->get<std::string>();
      steps.push_back({std::move(title), std::move(description)});
    }
  }
  if (steps.empty())
    return ApiResponse::error(422, "NO_CONTRIBUTIONS", "The analysis found no contributions to plan from.");
  std::string title = (*paper)->title.value_or("Paper " + (*paper)->id);
  auto plan = stores.plans.create(title, steps);
  if (!plan) return failure(plan.error());
  // The plan has to exist first, since its id is what the paper records.
  if (auto kept = stores.papers.set_plan((*paper)->id, plan->id); !kept) return failure(kept.error());
  nlohmann::json answer_steps = nlohmann::json::array();
  for (const PlanStep& step : plan->steps) answer_steps.push_back(paper_step_json(step));
  return ApiResponse::json({{"plan_id", plan->id}, {"steps", answer_steps}});
}

Result<ApiResponse> implement_paper(PaperStores& stores, const ApiRequest& request) {
  // The body is checked in full before any store is read, except for the type of each step id,
  // which is tested as the ids are matched.
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto project_id = id_field(*body, {"projectId", "project_id"});
  if (!project_id) return project_id.error();
  auto profile_id = id_field(*body, {"pipelineProfileId", "pipeline_profile_id"});
  if (!profile_id) return profile_id.error();
  // Points into body, which therefore has to stay alive until the ids have been matched. The size
  // limit counts repeated ids too.
  const nlohmann::json* step_ids = find_field(*body, {"stepIds", "step_ids"});
  if (step_ids == nullptr || !step_ids->is_array() || step_ids->empty() || step_ids->size() > most_steps)
    return bad_request("stepIds must name at least one step.");
  if (!*project_id) return bad_request("projectId is required.");
  if (!*profile_id) return bad_request("pipelineProfileId is required.");

  auto paper = paper_of(stores, request);
  if (!paper) return failure(paper.error());
  if (!*paper) return paper->error();
  if (!(*paper)->plan_id) return ApiResponse::error(409, "PAPER_NOT_PLANNED", "Make the paper's plan first.");
  auto project = stores.projects.find(**project_id);
  if (!project) return failure(project.error());
  if (!*project) return bad_request("There is no project " + **project_id + ".");
  auto profile = stores.profiles.exists(**profile_id);
  if (!profile) return failure(profile.error());
  if (!*profile) return bad_request("There is no pipeline profile " + **profile_id + ".");
  auto plan = stores.plans.find(*(*paper)->plan_id);
  if (!plan) return failure(plan.error());
  if (!*plan) return ApiResponse::error(409, "PAPER_NOT_PLANNED", "The paper's plan no longer exists.");

  // Only steps of this plan that have no goal yet make one, each once.
  std::vector<const PlanStep*> chosen;
  // Goals follow the order of the request, not that of the plan. Ids that match nothing are passed
  // over: with steps a, b and c, where a already has a goal, the ids c, a, c, x choose only c. The
  // pointers stay valid because the plan's steps are not changed below.
  for (const nlohmann::json& id : *step_ids) {
    if (!id.is_string()) return bad_request("stepIds must be texts.");
    for (const PlanStep& step : (*plan)->steps) {
      if (step.id == id.get<std::string>() && !step.promoted_to_goal_id &&
          std::ranges::find(chosen, &step) == chosen.end())
        chosen.push_back(&step);
    }
  }
  if (chosen.empty())
    return ApiResponse::error(
        409, "NO_STEPS_TO_IMPLEMENT",
        "None of the chosen steps is a step of this paper's plan still without a goal.");

  nlohmann::json goal_ids = nlohmann::json::array();
  // Each step is finished before the next begins: goal stored, change broadcast, step tied to the
  // goal, pipeline started. A store failure returns at once and leaves the earlier goals in place;
  // their steps are already promoted, so a retry passes over them.
  for (const PlanStep* step : chosen) {
    NewGoal goal;
    goal.title = step->title;
    // A missing or blank description is replaced by the title, so the goal still says what to do.
    goal.description =
        step->description && !trimmed(*step->description).empty() ? *step->description : step->title;
    goal.project_id = **project_id;
    goal.pipeline_profile_id = **profile_id;
    goal.target_branch = "main";
    goal.optimization_strategy = "auto";
    goal.paper_id = (*paper)->id;
    auto created = stores.goals.create(goal);
    if (!created) return failure(created.error());
    stores.events.broadcast(live_events::goal_stage_changed(*created));
    auto promoted = stores.plans.promote_step((*plan)->id, step->id, created->id, StepPromotion::started);
    if (!promoted) return failure(promoted.error());
    // A start the pipeline refuses leaves the goal failed with its reason, where the user sees it.
    (void)stores.pipeline.start(created->id);
    goal_ids.push_back(created->id);
  }
  (void)stores.papers.move((*paper)->id, "implementing", {"planned", "analyzed"});
  // The paper moves on only from "planned" or "analyzed", so a later request for further steps
  // leaves its status alone. The move's result is dropped, as the goals have been made whatever it
  // says.
  return ApiResponse::json({{"goalIds", goal_ids}});
}

// Where a JSON value that starts at text[0] ends, brackets counted outside strings.
std::optional<std::size_t> balanced_end(std::string_view text) {
  // Gives the position just past the closing bracket: for [1, "a]"] x it is 9, as the bracket
  // inside the string does not count. The kinds of bracket are not matched with each other, so [}
  // also balances; the parse in first_json_array rejects it.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string. If the backslash comes last,
      // the index passes the end and the loop stops.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

// Tries every opening bracket in turn until one starts a balanced piece that parses. In the text:
// see [note], then [{"title":"A"}] the first piece balances but is not JSON, so the second is
// returned.
std::optional<std::string> first_json_array(std::string_view output) {
  for (std::size_t at = output.find('['); at != std::string_view::npos; at = output.find('[', at + 1)) {
    std::string_view rest = output.substr(at);
    auto end = balanced_end(rest);
    // An unclosed bracket or a stray quote spoils only this try; the next bracket is scanned
    // afresh.
    if (!end) continue;
    nlohmann::json parsed = parse_untrusted_json(rest.substr(0, *end));
    // Writing the parsed value out again drops the agent's spacing and puts object keys in
    // alphabetical order.
    if (!parsed.is_discarded() && parsed.is_array()) return parsed.dump();
  }
  return std::nullopt;
}

// Call this once, before any analysis starts: it also closes the analyses left unfinished, and a
// later call would do that to runs still going. Each lambda holds a share of the stores, which
// live as long as any route does.
std::vector<Route> paper_routes(const RouteContext& context) {
  auto stores = std::make_shared<PaperStores>(context);
  // No analysis outlives the process that started it.
  (void)stores->papers.fail_unfinished_analyses();
  return {
      {HttpMethod::post, "/api/papers",
       [stores](const ApiRequest& request) { return import_paper(*stores, request); }},
      {HttpMethod::get, "/api/papers",
       [stores](const ApiRequest& request) { return list_papers(*stores, request); }},
      {HttpMethod::delete_, "/api/papers/:paperId",
       [stores](const ApiRequest& request) { return archive_paper(*stores, request); }},
      {HttpMethod::get, "/api/papers/:paperId",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         auto paper = paper_of(*stores, request);
         if (!paper) return failure(paper.error());
         if (!*paper) return paper->error();
         return ApiResponse::json(paper_json(**paper));
       }},
      {HttpMethod::post, "/api/papers/:paperId/analyze",
       [stores](const ApiRequest& request) { return analyze_paper(*stores, request); }},
      {HttpMethod::post, "/api/papers/:paperId/plan",
       [stores](const ApiRequest& request) { return plan_paper(*stores, request); }},
      {HttpMethod::post, "/api/papers/:paperId/implement",
       [stores](const ApiRequest& request) { return implement_paper(*stores, request); }},
  };
}

}  // namespace kestrune::sidecar
