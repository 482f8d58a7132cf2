// Projects: the code folders agents work in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct Project {
  std::string id;
  std::string name;
  std::string directory;
  std::optional<std::string> remote_host_id;
  std::optional<std::string> industry_template;
  std::string created_at;
};

struct NewProject {
  std::string name;
  std::string directory;
  std::optional<std::string> remote_host_id;
  std::optional<std::string> industry_template;
};

struct StoredProject {
  Project project;
  bool created = false;  // false: the project that already had the folder
};

template <typename Record>
struct Page {
  std::vector<Record> records;
  std::int64_t total = 0;  // every match, not only the records of this page
};

// The local project of `directory`, made (named after the folder) when there is none yet. For use
// inside a larger transaction.
Result<Project> local_project_of_folder(Connection& connection, const std::string& directory);

// The industry template of the project in `directory` (on `remote_host_id`, or this machine when
// null), when one has it chosen.
Result<std::optional<std::string>> industry_template_of_folder(
    Connection& connection, const std::string& directory, const std::optional<std::string>& remote_host_id);

class ProjectRepository {
 public:
  explicit ProjectRepository(Database& database) : database_(database) {}

  Result<Project> create(const NewProject& project);
  // For a folder of this machine that a project already has (the same folder once links, "." and
  // ".." and trailing slashes are resolved), that project, unchanged; otherwise the new one.
  Result<StoredProject> create_unless_folder_known(const NewProject& project);
  // Newest first.
  Result<Page<Project>> list(std::int64_t limit);
  Result<std::optional<Project>> find(std::string_view id);
  // Null clears it. False when there is no such project.
  Result<bool> set_industry_template(std::string_view id, const std::optional<std::string>& template_id);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
