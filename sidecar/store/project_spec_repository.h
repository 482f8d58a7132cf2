// A project's design document read back from its code: one per project, the latest run's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct ProjectSpec {
  std::string project_id;
  std::string content;
  std::string run_id;  // the run that wrote it
  std::string created_at;
};

// For use inside the transaction that stores the run's end: the run's document becomes the
// project's, in place of the one before.
Result<void> store_project_spec(Connection& connection, std::string_view project_id, std::string_view run_id,
                                std::string_view content);

class ProjectSpecRepository {
 public:
  explicit ProjectSpecRepository(Database& database) : database_(database) {}

  Result<std::optional<ProjectSpec>> find(std::string_view project_id);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
