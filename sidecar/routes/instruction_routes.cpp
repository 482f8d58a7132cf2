/*
 * Reads and writes the instruction files of a project on this machine, together with the unified
 * text kept in the store, and lists the industry templates. Every project route starts with
 * instruction_project, which turns the path's id into a local project or a ready refusal. Saving
 * the unified text stores the settings first and then, in managed mode, merges the text into the
 * context files that exist. The file names to look for come from context_names, which takes the
 * custom agents into account.
 */
#include "sidecar/routes/instruction_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/files/instruction_files.h"
#include "sidecar/http/request_body.h"
#include "sidecar/runs/industry_templates.h"
#include "sidecar/store/custom_agent_repository.h"
#include "sidecar/store/instructions_repository.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

namespace {

// 102400, passed to text_field as the limit for the unified text; single files have their own
// limit, largest_text_file.
constexpr std::size_t largest_unified = 100 * 1024;

// What "Create Instruction Files" writes where nothing stands yet.
constexpr std::pair<std::string_view, std::string_view> starter_files[] = {
    {"CLAUDE.md", "# CLAUDE.md\n\nInstructions for Claude Code in this project.\n"},
    {"GEMINI.md", "# GEMINI.md\n\nInstructions for Gemini CLI in this project.\n"},
    {"AGENTS.md", "# AGENTS.md\n\nInstructions for Codex and other agents in this project.\n"},
};

// One database serves all three repositories; it is not owned here and must outlive them.
struct InstructionStores {
  explicit InstructionStores(Database& database)
      : projects(database), agents(database), instructions(database) {}
  ProjectRepository projects;
  CustomAgentRepository agents;
  InstructionsRepository instructions;
};

// Only a refused name and a missing file are told apart. Any other trouble is answered as a failed
// write with status 500.
ApiResponse instruction_file_refusal(const FileError& error) {
  switch (error.trouble) {
    case FileTrouble::refused:
      return bad_request(error.message, "INVALID_FILE_NAME");
    case FileTrouble::missing:
      return ApiResponse::error(404, "NOT_FOUND", error.message);
    default:
      return ApiResponse::error(500, "WRITE_FAILED", error.message);
  }
}

// The project of the path, when it is one on this machine.
Result<Checked<Project>> instruction_project(InstructionStores& stores, const ApiRequest& request) {
  // The outer Result carries a store failure, the inner Checked a finished answer such as 404 or
  // 409. Callers must test the outer layer first and then the inner one before they use the
  // project.
  auto id = id_parameter(request, "projectId");
  if (!id) return Checked<Project>(std::unexpect, id.error());
  auto project = stores.projects.find(*id);
  if (!project) return failure(project.error());
  if (!*project) return Checked<Project>(std::unexpect, not_found("Project"));
  // The handlers work on the project's directory through local file calls, which would not reach
  // the files of a project on another host.
  if ((*project)->remote_host_id)
    return Checked<Project>(std::unexpect,
                            ApiResponse::error(409, "PROJECT_IS_REMOTE",
                                               "The project is on a remote host; its instruction files are "
                                               "managed there."));
  return Checked<Project>(std::move(**project));
}

// The list is read again for each request, so an agent added or changed since the last one counts
// at once.
Result<std::vector<ContextFileName>> context_names(InstructionStores& stores) {
  auto agents = stores.agents.list();
  if (!agents) return failure(agents.error());
  std::vector<std::pair<std::string, std::optional<std::string>>> custom;
  for (const CustomAgent& agent : *agents) custom.emplace_back(agent.id, agent.context_file);
  return context_file_names(custom);
}

Result<ApiResponse> read_instructions(InstructionStores& stores, const ApiRequest& request) {
  auto project = instruction_project(stores, request);
  if (!project) return failure(project.error());
  if (!*project) return project->error();
  auto names = context_names(stores);
  if (!names) return failure(names.error());
  // Looked up by the id of the project found, not by the raw path parameter.
  auto settings = stores.instructions.find((*project)->id);
  if (!settings) return failure(settings.error());
  return ApiResponse::json({{"files", existing_context_files((*project)->directory, *names)},
                            {"unified", settings->unified},
                            {"syncMode", settings->sync_mode}});
}

Result<ApiResponse> write_instruction(InstructionStores& stores, const ApiRequest& request) {
  auto project = instruction_project(stores, request);
  if (!project) return failure(project.error());
  if (!*project) return project->error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto name = text_field(*body, {"fileName"}, 1000);
  if (!name) return name.error();
  auto content = text_field(*body, {"content"}, largest_text_file);
  if (!content) return content.error();
  // This asks whether the field was sent, not whether it holds text: an empty string passes this
  // test.
  if (!*content) return bad_request("content is required.");
  if (!is_utf8(**content)) return bad_request("content must be UTF-8 text.");
  // A missing fileName is passed on as an empty name, leaving write_instruction_file to judge it
  // along with the other names.
  auto written = write_instruction_file((*project)->directory, name->value_or(""), **content);
  if (!written) return instruction_file_refusal(written.error());
  // The size is the length in bytes, not in characters: "é" counts as 2.
  return ApiResponse::json({{"ok", true}, {"size", (*content)->size()}});
}

Result<ApiResponse> save_unified(InstructionStores& stores, const ApiRequest& request) {
  auto project = instruction_project(stores, request);
  if (!project) return failure(project.error());
  if (!*project) return project->error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto unified = text_field(*body, {"unified"}, largest_unified);
  if (!unified) return unified.error();
  auto mode = choice_field(*body, {"syncMode"}, {"managed", "passthrough"});
  if (!mode) return mode.error();
  // The stored settings are loaded first so that a field the request leaves out keeps its value.
  // Sending only syncMode changes the mode and leaves the unified text as it was.
  auto settings = stores.instructions.find((*project)->id);
  if (!settings) return failure(settings.error());
  if (*unified) settings->unified = **unified;
  if (*mode) settings->sync_mode = **mode;
  // Stored before any file is touched. If a write below is refused, the new settings stay, and so
  // do the files already merged.
  if (auto stored = stores.instructions.store((*project)->id, *settings); !stored)
    return failure(stored.error());
  // Decided by the mode after the change, so a switch to "managed" merges the text already stored
  // even if the request brings none. In "passthrough" the files are left alone.
  if (settings->sync_mode == "managed") {
    auto names = context_names(stores);
    if (!names) return failure(names.error());
    for (const nlohmann::json& file : existing_context_files((*project)->directory, *names)) {
      // A reference into this file's JSON record, valid only within the loop step.
      const std::string& text = file["content"].get_ref<const std::string&>();
      std::string merged = with_unified_block(text, settings->unified);
      // Files that already hold the block as wanted are not written again.
      if (merged == text) continue;
      auto written = write_instruction_file((*project)->directory, file["name"].get<std::string>(), merged);
      if (!written) return instruction_file_refusal(written.error());
    }
  }
  return ApiResponse::json({{"ok", true}, {"unified", settings->unified}, {"syncMode", settings->sync_mode}});
}

Result<ApiResponse> create_starter_files(InstructionStores& stores, const ApiRequest& request) {
  auto project = instruction_project(stores, request);
  if (!project) return failure(project.error());
  if (!*project) return project->error();
  nlohmann::json created = nlohmann::json::array();
  for (const auto& [name, content] : starter_files) {
    auto made = create_instruction_file((*project)->directory, name, content);
    if (!made) return instruction_file_refusal(made.error());
    // A file that already stood is not an error; it is just not named in "created". If both
    // CLAUDE.md and AGENTS.md exist, the answer lists only GEMINI.md.
    if (*made) created.push_back(name);
  }
  return ApiResponse::json({{"ok", true}, {"created", created}});
}

}  // namespace

std::vector<Route> instruction_routes(const RouteContext& context) {
  // Shared by the project routes; the template route needs no store and captures nothing.
  auto stores = std::make_shared<InstructionStores>(context.database);
  return {
      {HttpMethod::get, "/api/projects/:projectId/instructions",
       [stores](const ApiRequest& request) { return read_instructions(*stores, request); }},
      {HttpMethod::patch, "/api/projects/:projectId/instructions",
       [stores](const ApiRequest& request) { return save_unified(*stores, request); }},
      {HttpMethod::put, "/api/projects/:projectId/instructions/file",
       [stores](const ApiRequest& request) { return write_instruction(*stores, request); }, false,
       largest_text_file + 64 * 1024},
      {HttpMethod::post, "/api/projects/:projectId/instructions/init",
       [stores](const ApiRequest& request) { return create_starter_files(*stores, request); }},
      {HttpMethod::get, "/api/templates",
       [](const ApiRequest& request) -> Result<ApiResponse> {
         // "industry" is the one category accepted, so naming it and leaving it out give the same
         // list, while another value is refused.
         auto category = choice_query(request, "category", {"industry"});
         if (!category) return category.error();
         nlohmann::json data = nlohmann::json::array();
         for (const IndustryTemplate& entry : industry_templates())
           data.push_back({{"id", entry.id},
                           {"label", entry.label},
                           {"description", entry.description},
                           {"category", "industry"}});
         return ApiResponse::json({{"data", data}});
       }},
  };
}

}  // namespace kestrune::sidecar
