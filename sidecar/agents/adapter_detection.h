// Finding the agent command-line tools of the registry: a custom path the user stored, else the
// PATH; and, when asked, running each one's version probe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/agents/tool_check.h"
#include "sidecar/store/adapter_path_repository.h"
#include "sidecar/store/custom_agent_repository.h"
#include "sidecar/store/database.h"
#include "sidecar/system/program_search.h"

namespace kestrune::sidecar {

struct DetectedAdapter {
  std::string name;
  std::optional<std::string> path;  // none: not found
  // "custom" for a path the user stored, "path" for one found on PATH.
  std::string source = "path";
  // Why there is no path.
  std::optional<std::string> error;
};

struct AdapterHealth {
  std::string name;
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> error;
  std::optional<std::string> source;
};

// A stored custom path wins over PATH; one that no longer names an executable file leaves the
// tool not found rather than quietly falling back to another program.
// `name` is a CLI's id.
DetectedAdapter locate_adapter(std::string_view name, const CustomAdapterPaths& custom_paths,
                               std::string_view path_variable);
std::vector<DetectedAdapter> detect_adapters(std::string_view path_variable,
                                             const CustomAdapterPaths& custom_paths = {});
// The ids of the CLIs found, in the registry's order.
std::vector<std::string> installed_clis(const CustomAdapterPaths& custom_paths,
                                        std::string_view path_variable);

// What the agent runner asks before it starts a local CLI: the executable to start, or none when
// the tool is not to be found.
Result<std::optional<std::string>> local_cli_executable(Database& database, std::string_view cli);

// The agents that can run now: the local CLIs found (a stored path, else `path_variable`) and
// the enabled custom agents, in that order.
Result<std::vector<std::string>> installed_agents(Database& database, std::string_view path_variable);

// Why a custom agent may not be started (switched off, or living in WSL, which only Windows
// has), or none when it may.
std::optional<std::string> custom_agent_refusal(const CustomAgent& agent);
// What the agent runner asks before it starts a custom agent: the agent, or a failure that says
// why it may not run (unknown, or refused as above).
Result<CustomAgent> startable_custom_agent(Database& database, std::string_view id);

// Keeps the last answer, so the boot poll's frequent reads neither walk the PATH nor start a
// program every time; only a forced read or a single check runs the tools.
class AdapterDetector {
 public:
  AdapterDetector(Database& database, AgentCheckSettings checks) : paths_(database), checks_(checks) {}

  // Unforced: the last answer (a detection without running anything the first time). Forced:
  // detects again and runs each found tool's --version.
  Result<std::vector<AdapterHealth>> health(bool forced);
  // Detects one local CLI again and runs its --version; the answer replaces its entry.
  Result<AdapterHealth> check(std::string_view name);
  // Where each local CLI's executable is, as the last detection found it.
  Result<std::vector<DetectedAdapter>> locations();
  // The CLI's custom path changed: detect it again, without running it.
  Result<void> relocate(std::string_view name);

 private:
  struct Entry {
    DetectedAdapter location;
    AdapterHealth health;
  };

  Result<std::vector<Entry>> detect();
  AdapterHealth versioned(const DetectedAdapter& location) const;

  AdapterPathRepository paths_;
  AgentCheckSettings checks_;
  std::mutex mutex_;
  std::optional<std::vector<Entry>> last_;
};

}  // namespace kestrune::sidecar
