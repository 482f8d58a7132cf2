// Registered custom agents: any command-line tool the user set up to work as an agent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct AgentCapabilities {
  bool streaming = false;
  bool resume = false;
  bool file_editing = false;
  bool web_search = false;
};

struct CustomAgent {
  std::string id;
  std::string display_name;
  // A name looked up on PATH, an absolute path, or "wsl:<distribution>:<Linux path>".
  std::string command;
  // One argument per element; {{prompt}} and {{model}} are filled in inside an element.
  std::vector<std::string> args_template;
  std::string output_format = "text";
  std::optional<std::string> context_file;
  // None: the tool is checked with --version.
  std::optional<std::vector<std::string>> health_check_args;
  AgentCapabilities capabilities;
  bool enabled = true;
};

class CustomAgentRepository {
 public:
  explicit CustomAgentRepository(Database& database) : database_(database) {}

  // In the order they were added.
  Result<std::vector<CustomAgent>> list();
  Result<std::optional<CustomAgent>> find(std::string_view id);
  // Stores a new agent under `agent.id`.
  Result<void> create(const CustomAgent& agent);
  // Replaces every field of the agent with that id; false when there is none.
  Result<bool> replace(const CustomAgent& agent);
  Result<bool> set_enabled(std::string_view id, bool enabled);
  Result<bool> remove(std::string_view id);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
