// Dark code: lines agents wrote for a project that no person has reviewed yet. A workspace's
// lines count as reviewed once it was applied to the project; a discarded workspace's never
// became the project's code and count for nothing. The lines are the per-file added lines of
// each workspace's run diffs, with the adapter of the run; a workspace without a diff to read
// counts with the line total it has recorded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct DarkCodeLines {
  std::string file_path;  // empty for a workspace's recorded total
  std::string adapter;    // empty when unknown
  std::int64_t lines = 0;
  bool dark = false;
  std::string written_at;  // ISO 8601: when the run finished, or the workspace was made
};

struct DarkCodeFile {
  std::string file_path;
  std::int64_t dark_lines = 0;
  std::int64_t total_lines = 0;
};

struct DarkCodeAdapter {
  std::string adapter;
  std::int64_t dark_lines = 0;
  std::int64_t total_lines = 0;
};

struct DarkCodeDay {
  std::string date;  // YYYY-MM-DD
  std::int64_t dark_lines = 0;
  std::int64_t total_lines = 0;
};

Result<std::vector<DarkCodeLines>> project_dark_code(Database& database, AgentRunner& runner,
                                                     std::string_view project_id);

// Most dark lines first; equal counts by path.
std::vector<DarkCodeFile> dark_code_by_file(const std::vector<DarkCodeLines>& lines, std::size_t limit);
// By adapter name.
std::vector<DarkCodeAdapter> dark_code_by_adapter(const std::vector<DarkCodeLines>& lines);
// One point per day for the `days` days up to `today` (YYYY-MM-DD), oldest first: the lines
// written by the end of that day.
std::vector<DarkCodeDay> dark_code_trend(const std::vector<DarkCodeLines>& lines, std::string_view today,
                                         int days);

}  // namespace kestrune::sidecar
