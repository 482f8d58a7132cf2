// A project's unified agent instructions and how they reach its context files.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct ProjectInstructionSettings {
  std::string unified;
  std::string sync_mode = "managed";  // "managed" or "passthrough"
};

class InstructionsRepository {
 public:
  explicit InstructionsRepository(Database& database) : database_(database) {}

  // The defaults for a project nothing was saved for.
  Result<ProjectInstructionSettings> find(std::string_view project_id);
  Result<void> store(std::string_view project_id, const ProjectInstructionSettings& settings);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
