/*
 * Works out where each agent tool's executable is and, on request, runs it for its version.
 * locate_adapter decides for one name, detect_adapters applies it to the registry's CLIs, and
 * installed_clis and AdapterDetector build on them. The detector's methods share one kept list,
 * last_, guarded by mutex_: whichever of health and locations comes first fills it, a forced
 * health replaces it whole, and check and relocate replace only the entry of the name they are
 * given.
 */
#include "sidecar/agents/adapter_detection.h"

#include <algorithm>
#include <future>

#include "sidecar/agents/agent_registry.h"
#include "sidecar/agents/custom_agents.h"

namespace kestrune::sidecar {

namespace {

// Found, not yet run: the boot poll's view of a tool.
AdapterHealth unversioned(const DetectedAdapter& location) {
  if (!location.path) return {location.name, false, std::nullopt, location.error, std::nullopt};
  return {location.name, true, std::nullopt, std::nullopt, location.source};
}

}  // namespace

DetectedAdapter locate_adapter(std::string_view name, const CustomAdapterPaths& custom_paths,
                               std::string_view path_variable) {
  DetectedAdapter detected{std::string(name), std::nullopt, "path", std::nullopt};
  if (auto custom = custom_paths.find(name); custom != custom_paths.end()) {
    detected.source = "custom";
    if (is_executable_file(custom->second))
      detected.path = custom->second;
    else
      detected.error = "The custom path " + custom->second + " is not an executable file";
    return detected;
  }
  const AgentAdapter* cli = built_in_agent(name);
  // The id and the program's name on PATH can differ, so the registry is asked first; a name it
  // does not know is searched for as given.
  std::string program = cli != nullptr ? cli->program_name() : std::string(name);
  detected.path = find_executable(program, path_variable);
  if (!detected.path) detected.error = program + " was not found on PATH";
  return detected;
}

std::vector<DetectedAdapter> detect_adapters(std::string_view path_variable,
                                             const CustomAdapterPaths& custom_paths) {
  std::vector<DetectedAdapter> detected;
  for (const AgentAdapter* cli : cli_agents())
    detected.push_back(locate_adapter(cli->id(), custom_paths, path_variable));
  return detected;
}

std::vector<std::string> installed_clis(const CustomAdapterPaths& custom_paths,
                                        std::string_view path_variable) {
  std::vector<std::string> installed;
  for (const DetectedAdapter& found : detect_adapters(path_variable, custom_paths)) {
    if (found.path) installed.push_back(found.name);
  }
  return installed;
}

// A failure means the stored paths could not be read, while a success holding none means the tool
// was not found. The reason locate_adapter gave is dropped here.
Result<std::optional<std::string>> local_cli_executable(Database& database, std::string_view cli) {
  AdapterPathRepository paths(database);
  auto custom = paths.all();
  if (!custom) return failure(custom.error());
  return locate_adapter(cli, *custom, search_path()).path;
}

std::optional<std::string> custom_agent_refusal(const CustomAgent& agent) {
  if (!agent.enabled) return "The custom agent \"" + agent.display_name + "\" is disabled.";
  if (is_wsl_command(agent.command)) return std::string(wsl_only_on_windows);
  return std::nullopt;
}

Result<std::vector<std::string>> installed_agents(Database& database, std::string_view path_variable) {
  auto paths = AdapterPathRepository(database).all();
  if (!paths) return failure(paths.error());
  std::vector<std::string> installed = installed_clis(*paths, path_variable);
  auto agents = CustomAgentRepository(database).list();
  if (!agents) return failure(agents.error());
  for (const CustomAgent& agent : *agents) {
    if (agent.enabled) installed.push_back(agent.id);
  }
  return installed;
}

Result<CustomAgent> startable_custom_agent(Database& database, std::string_view id) {
  CustomAgentRepository agents(database);
  auto agent = agents.find(id);
  if (!agent) return failure(agent.error());
  // `agent` is an optional inside a Result: the check above caught a failed read, this one a read
  // that found no such id.
  if (!*agent) return failure("There is no custom agent " + std::string(id) + ".");
  if (auto refused = custom_agent_refusal(**agent)) return failure(*refused);
  return std::move(**agent);
}

// Neither locks nor touches last_: health and locations call it while holding mutex_, which is not
// recursive, so locking here would deadlock them.
Result<std::vector<AdapterDetector::Entry>> AdapterDetector::detect() {
  auto custom = paths_.all();
  if (!custom) return failure(custom.error());
  std::vector<Entry> entries;
  for (DetectedAdapter& location : detect_adapters(search_path(), *custom)) {
    // Must come before the push, which moves the location away.
    AdapterHealth health = unversioned(location);
    entries.push_back({std::move(location), std::move(health)});
  }
  return entries;
}

AdapterHealth AdapterDetector::versioned(const DetectedAdapter& location) const {
  if (!location.path) return unversioned(location);
  const AgentAdapter* cli = built_in_agent(location.name);
  if (cli == nullptr)
    return {location.name, false, std::nullopt, "There is no agent CLI " + location.name, std::nullopt};
  // The check's message serves twice: as the version when it passed, as the reason when it failed.
  // A failed probe still reports the source, since the executable was found.
  ToolCheck check = check_tool(cli->version_probe(*location.path),
                               {checks_.version_timeout, checks_.stop_grace, std::nullopt});
  if (!check.ok) return {location.name, false, std::nullopt, check.message, location.source};
  return {location.name, true, check.message, std::nullopt, location.source};
}

Result<std::vector<AdapterHealth>> AdapterDetector::health(bool forced) {
  if (!forced) {
    // Held through the first detection, so readers arriving together wait for one detection
    // instead of each doing their own.
    std::lock_guard lock(mutex_);
    if (!last_) {
      auto detected = detect();
      if (!detected) return failure(detected.error());
      last_ = std::move(*detected);
    }
    std::vector<AdapterHealth> answer;
    for (const Entry& entry : *last_) answer.push_back(entry.health);
    return answer;
  }

  // The tools run outside the lock, side by side: the boot poll's reads need not wait for them.
  auto detected = detect();
  if (!detected) return failure(detected.error());
  // Each task refers to an Entry inside `detected`, so that vector must not grow or move until
  // they have finished. Futures from std::async wait in their destructors, and `checks` is
  // destroyed before `detected`, so this holds on an early exit too.
  std::vector<std::future<AdapterHealth>> checks;
  for (const Entry& entry : *detected)
    checks.push_back(std::async(std::launch::async, [this, &entry] { return versioned(entry.location); }));
  std::vector<AdapterHealth> answer;
  // Collected by index, so the answer keeps the registry's order whichever tool finishes first.
  for (std::size_t index = 0; index < checks.size(); ++index) {
    (*detected)[index].health = checks[index].get();
    answer.push_back((*detected)[index].health);
  }
  std::lock_guard lock(mutex_);
  last_ = std::move(*detected);
  return answer;
}

Result<AdapterHealth> AdapterDetector::check(std::string_view name) {
  auto custom = paths_.all();
  if (!custom) return failure(custom.error());
  DetectedAdapter location = locate_adapter(name, *custom, search_path());
  // Runs before the lock is taken, so a slow tool does not hold up other readers. Without a last
  // answer the result is returned but not kept.
  AdapterHealth health = versioned(location);
  std::lock_guard lock(mutex_);
  if (last_) {
    for (Entry& entry : *last_) {
      if (entry.location.name == name) entry = {std::move(location), health};
    }
  }
  return health;
}

Result<std::vector<DetectedAdapter>> AdapterDetector::locations() {
  std::lock_guard lock(mutex_);
  if (!last_) {
    auto detected = detect();
    if (!detected) return failure(detected.error());
    last_ = std::move(*detected);
  }
  std::vector<DetectedAdapter> answer;
  for (const Entry& entry : *last_) answer.push_back(entry.location);
  return answer;
}

Result<void> AdapterDetector::relocate(std::string_view name) {
  auto custom = paths_.all();
  if (!custom) return failure(custom.error());
  DetectedAdapter location = locate_adapter(name, *custom, search_path());
  std::lock_guard lock(mutex_);
  // With no last answer there is nothing to correct: the next read detects with the paths stored
  // by then. Otherwise the entry loses its version, which may have come from a different
  // executable.
  if (last_) {
    for (Entry& entry : *last_) {
      if (entry.location.name == name) entry = {location, unversioned(location)};
    }
  }
  return {};
}

}  // namespace kestrune::sidecar
