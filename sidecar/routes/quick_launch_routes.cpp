/*
 * Offers short ready-made prompts that suit a project's folder, and turns one prompt into a stored
 * goal whose pipeline is started at once. Suggestions are picked by looking for a few well-known
 * files. A launch runs in a fixed order: read the form, check prompt, agent and project, store the
 * goal, announce it to the listeners, start the pipeline. A request refused by the checks leaves
 * no goal behind. The handlers share one set of repositories and refer to the event hub and
 * pipeline owned elsewhere.
 */
#include "sidecar/routes/quick_launch_routes.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "sidecar/events/live_events.h"
#include "sidecar/http/idempotency.h"
#include "sidecar/http/image_form.h"
#include "sidecar/http/request_body.h"
#include "sidecar/http/websocket_hub.h"
#include "sidecar/pipeline/goal_pipeline.h"
#include "sidecar/runs/agent_programs.h"
#include "sidecar/runs/run_refusal.h"
#include "sidecar/store/custom_agent_repository.h"
#include "sidecar/store/goal_repository.h"
#include "sidecar/store/profile_repository.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

namespace {

constexpr std::size_t longest_prompt = 100000;
// Counts characters and includes the three dots that mark a shortened title.
constexpr std::size_t longest_launch_title = 80;

// The views point at string literals, which last as long as the program, so suggestions can be
// copied freely.
struct Suggestion {
  std::string_view label;
  std::string_view prompt;
};

constexpr Suggestion add_tests{
    "Add tests", "Add unit tests for the parts of the code that have none, and make them pass."};
constexpr Suggestion find_bugs{"Find bugs", "Read through the code for bugs and fix the ones you find."};
constexpr Suggestion improve_readme{
    "Improve README", "Bring README.md up to date with how the project is built, run and tested."};
constexpr Suggestion write_readme{
    "Write README", "Write a README.md that says what the project does and how to build, run and test it."};
constexpr Suggestion update_dependencies{
    "Update dependencies",
    "Update the npm dependencies in package.json to their latest compatible versions and fix what breaks."};
constexpr Suggestion fix_warnings{"Fix build warnings", "Build the project and fix every compiler warning."};
constexpr Suggestion add_ci{"Add CI",
                            "Add a CI workflow that builds the project and runs its tests on every push."};
constexpr Suggestion new_web_app{"New web app",
                                 "Create a small web app with a start page, a README and a test."};
constexpr Suggestion new_tool{
    "Command-line tool", "Create a small command-line tool that reads a file and prints a summary of it."};

// The error_code overload does not throw: a folder that cannot be read counts as lacking the
// entry.
bool has_entry(const std::filesystem::path& folder, std::string_view name) {
  std::error_code error;
  return std::filesystem::exists(folder / name, error);
}

// Only fixed names are looked up inside the stored folder; nothing of the request reaches a path.
std::vector<Suggestion> suggestions_for(const std::optional<Project>& project) {
  // Without a project there is no folder to look into, so the two starters for new work lead.
  if (!project) return {new_web_app, new_tool, find_bugs};
  const std::filesystem::path folder(project->directory);
  // Order matters, since the list is sent as it is built. A folder with README.md and package.json
  // but no workflows gives: Add tests, Improve README, Update dependencies, Add CI, Find bugs.
  std::vector<Suggestion> offered{add_tests};
  offered.push_back(has_entry(folder, "README.md") ? improve_readme : write_readme);
  if (has_entry(folder, "package.json")) offered.push_back(update_dependencies);
  if (has_entry(folder, "CMakeLists.txt") || has_entry(folder, "Makefile")) offered.push_back(fix_warnings);
  if (!has_entry(folder, ".github/workflows")) offered.push_back(add_ci);
  offered.push_back(find_bugs);
  return offered;
}

// The prompt's first line, cut at a character boundary when it is long.
std::string launch_title_of(const std::string& prompt) {
  // With no line break find gives npos, and substr then takes the whole prompt. Trimming also
  // drops the carriage return of a Windows line end.
  std::string line = trimmed(prompt.substr(0, prompt.find('\n')));
  if (character_count(line) <= longest_launch_title) return line;
  std::size_t characters = 0;
  std::size_t end = 0;
  for (; end < line.size(); ++end) {
    // In UTF-8 every byte after a character's first has the form 10xxxxxx. Masking with 0xc0 and
    // comparing with 0x80 picks those out, so only first bytes are counted.
    bool starts_character = (static_cast<unsigned char>(line[end]) & 0xc0) != 0x80;
    // Stops at the first byte of the 78th character, when 77 have been counted. A line of 100
    // ASCII letters ends at 77, and with the dots the title has exactly 80 characters. Stopping
    // only on a first byte keeps a character of several bytes whole.
    if (starts_character && characters++ == longest_launch_title - 3) break;
  }
  return trimmed(line.substr(0, end)) + "...";
}

// Filled by position in quick_launch_routes, so the order of the members must match the arguments
// there.
struct QuickLaunchStores {
  GoalRepository goals;
  ProjectRepository projects;
  ProfileRepository profiles;
  CustomAgentRepository agents;
  // The hub and the pipeline are references, not copies: both must outlive the routes that hold
  // this struct.
  WebSocketHub& events;
  GoalPipeline& pipeline;
};

// The project is optional. No projectId gives the general suggestions, while an id that matches
// nothing is a 404 rather than a quiet fall back to them.
Result<ApiResponse> list_suggestions(QuickLaunchStores& stores, const ApiRequest& request) {
  auto project_id = id_query(request, "projectId");
  if (!project_id) return project_id.error();
  std::optional<Project> project;
  if (*project_id) {
    auto found = stores.projects.find(**project_id);
    if (!found) return failure(found.error());
    if (!*found) return not_found("Project");
    project = std::move(*found);
  }
  nlohmann::json suggestions = nlohmann::json::array();
  for (const Suggestion& suggestion : suggestions_for(project))
    suggestions.push_back({{"label", suggestion.label}, {"prompt", suggestion.prompt}});
  return ApiResponse::json({{"suggestions", suggestions}});
}

// Does everything that can refuse the request before the goal is created, then stores, announces
// and starts it.
Result<ApiResponse> launch(QuickLaunchStores& stores, const ApiRequest& request) {
  auto form = read_image_form(request);
  if (!form) return form.error();
  const nlohmann::json& body = form->payload;
  auto project_id = id_field(body, {"projectId"});
  if (!project_id) return project_id.error();
  auto prompt_field = text_field(body, {"prompt"}, longest_prompt);
  if (!prompt_field) return prompt_field.error();
  auto adapter = text_field(body, {"adapter"}, 200);
  if (!adapter) return adapter.error();

  // Trimmed before the emptiness test, so a prompt of blanks alone is refused. It also means that
  // the first line, which becomes the title, has text in it.
  std::string prompt = trimmed(prompt_field->value_or(""));
  if (prompt.empty()) return bad_request("Describe the goal in the prompt.");
  if (!*adapter) return bad_request("Choose the agent that runs the goal.", "UNKNOWN_ADAPTER");
  // The user's own agents are loaded so that the adapter can be matched against them too, not only
  // against built-in ones.
  auto custom_agents = stores.agents.list();
  if (!custom_agents) return failure(custom_agents.error());
  if (!is_known_adapter(**adapter, *custom_agents))
    return bad_request("There is no enabled agent \"" + **adapter + "\".", "UNKNOWN_ADAPTER");
  if (*project_id) {
    auto known = stores.projects.find(**project_id);
    if (!known) return failure(known.error());
    // The id came in the body, not in the path, so an unknown project is a bad request here rather
    // than a 404.
    if (!*known) return bad_request("There is no project " + **project_id + ".");
  }
  auto profiles = stores.profiles.list();
  if (!profiles) return failure(profiles.error());

  NewGoal goal;
  goal.title = launch_title_of(prompt);
  goal.description = prompt;
  // May be empty: a goal can be launched without a project.
  goal.project_id = *project_id;
  // Listed default first; the launch adapter runs every stage, the profile only names the pipeline.
  goal.pipeline_profile_id = profiles->empty() ? std::string(default_profile_id) : profiles->front().id;
  goal.target_branch = "main";
  goal.optimization_strategy = "auto";
  goal.launch_adapter = **adapter;
  // Moves the image bytes out of the form, which spares a copy of large uploads; form->images must
  // not be read after this.
  for (UploadedImage& image : form->images)
    goal.images.push_back({std::move(image.media_type), std::move(image.bytes)});

  // Used twice, once through keeping_answer as the goal is created and once for the direct reply,
  // so both give the same body and status.
  auto answer_of = [](const Goal& made) { return ApiResponse::json({{"goalId", made.id}}, 201); };
  auto created = stores.goals.create(goal, keeping_answer<Goal>(request, answer_of));
  if (!created) return failure(created.error());
  // Sent after the goal is stored, so that listeners hear of a goal that exists, and before the
  // start, so that this event precedes those of the run.
  stores.events.broadcast(live_events::goal_stage_changed(*created));
  if (auto started = stores.pipeline.start(created->id); !started) return refused(started.error());
  return answer_of(*created);
}

}  // namespace

std::vector<Route> quick_launch_routes(const RouteContext& context) {
  auto stores = std::make_shared<QuickLaunchStores>(
      GoalRepository(context.database), ProjectRepository(context.database),
      ProfileRepository(context.database), CustomAgentRepository(context.database), context.events,
      context.pipeline);
  // Only the launch takes uploaded images, so it alone is given the body limit for image forms.
  return {
      {HttpMethod::get, "/api/quick-launch/suggestions",
       [stores](const ApiRequest& request) { return list_suggestions(*stores, request); }},
      {HttpMethod::post, "/api/quick-launch",
       [stores](const ApiRequest& request) { return launch(*stores, request); }, true, image_form_body_limit},
  };
}

}  // namespace kestrune::sidecar
