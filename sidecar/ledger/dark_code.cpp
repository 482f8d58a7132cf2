/*
 * Collects the lines that agent runs added in a project, marks them dark as long as their
 * workspace is not applied, and sums them by file, by adapter and by day. project_dark_code first
 * reads workspaces and runs from the database, then asks the runner for each run's diff once the
 * connection callback has returned. The three summaries work only on the resulting list and touch
 * neither database nor runner. A database error fails the whole result, whereas a diff that cannot
 * be had is skipped.
 */
#include "sidecar/ledger/dark_code.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// One row of the goal and workspace join, so a goal with several workspace records appears several
// times. recorded_lines is used only when no run's diff could be read.
struct ProjectWorkspace {
  std::string goal_id;
  bool applied = false;
  std::int64_t recorded_lines = 0;
  std::string created_at;
};

struct WorkspaceRun {
  std::string id;
  std::string adapter;
  std::string finished_at;
};

}  // namespace

Result<std::vector<DarkCodeLines>> project_dark_code(Database& database, AgentRunner& runner,
                                                     std::string_view project_id) {
  std::vector<std::pair<ProjectWorkspace, std::vector<WorkspaceRun>>> workspaces;
  auto read = database.with_connection([&](Connection& connection) -> Result<void> {
    // The LEFT JOIN keeps goals without a workspace record, which count as not applied with 0
    // recorded lines. A goal whose records are all discarded gives no row at all, so its runs are
    // not counted either.
    auto statement = connection.prepare(
        // A goal without a workspace record of its own is its runs' workspace.
        "SELECT g.id, COALESCE(s.status = 'applied', 0), COALESCE(s.lines_added, 0),"
        " COALESCE(s.created_at, g.created_at) FROM goals g LEFT JOIN sandboxes s ON s.goal_id = g.id"
        " WHERE g.project_id = ?1 AND COALESCE(s.status, '') <> 'discarded' ORDER BY g.created_at, g.rowid, "
        "s.rowid");
    if (!statement) return failure(statement.error());
    auto rows = collect_rows(statement->bind(project_id), [](Statement& row) {
      return ProjectWorkspace{row.text(0), row.integer(1) != 0, row.integer(2), row.text(3)};
    });
    if (!rows) return failure(rows.error());
    std::set<std::string> read_goals;
    for (ProjectWorkspace& workspace : *rows) {
      // A goal's runs count once, with its first workspace record.
      if (!read_goals.insert(workspace.goal_id).second) {
        // With no runs to read, a further record of the same goal can add only its own recorded
        // lines.
        workspaces.emplace_back(std::move(workspace), std::vector<WorkspaceRun>{});
        continue;
      }
      // A task's latest finished run holds its work; an earlier attempt's diff was superseded.
      auto runs = connection.prepare(
          "SELECT r.id, r.adapter, r.finished_at FROM agent_runs r"
          " WHERE r.task_id IN (SELECT id FROM tasks WHERE goal_id = ?1) AND r.status = 'completed' AND "
          "r.worktree IS NOT "
          "NULL"
          " AND NOT EXISTS (SELECT 1 FROM agent_runs later WHERE later.task_id = r.task_id"
          "  AND later.status = 'completed' AND later.worktree IS NOT NULL"
          "  AND (later.started_at > r.started_at OR (later.started_at = r.started_at AND later.rowid > "
          "r.rowid)))"
          " ORDER BY r.started_at, r.rowid");
      if (!runs) return failure(runs.error());
      auto found = collect_rows(runs->bind(workspace.goal_id), [](Statement& row) {
        // A run without a finish time gets an empty text, which sorts before every date.
        return WorkspaceRun{row.text(0), row.text(1), row.optional_text(2).value_or("")};
      });
      if (!found) return failure(found.error());
      workspaces.emplace_back(std::move(workspace), std::move(*found));
    }
    return {};
  });
  if (!read) return failure(read.error());

  std::vector<DarkCodeLines> lines;
  for (const auto& [workspace, runs] : workspaces) {
    bool read_any = false;
    for (const WorkspaceRun& run : runs) {
      auto diff = runner.diff(run.id);
      if (!diff) continue;  // its worktree is gone; nothing left to count
      // Set even when the diff turns out to add nothing: one readable diff is enough to rule out
      // the recorded figure, which would otherwise count the same work twice.
      read_any = true;
      for (const ChangedFile& file : diff->files) {
        // Files that only lost lines add no entry.
        if (file.lines_added <= 0) continue;
        lines.push_back({file.path, run.adapter, file.lines_added, !workspace.applied, run.finished_at});
      }
    }
    // The recorded figure has no file or adapter, so both stay empty. The file and adapter
    // summaries pass over such entries, but the trend counts them, and its totals can therefore be
    // higher than theirs.
    if (!read_any && workspace.recorded_lines > 0)
      lines.push_back({"", "", workspace.recorded_lines, !workspace.applied, workspace.created_at});
  }
  return lines;
}

std::vector<DarkCodeFile> dark_code_by_file(const std::vector<DarkCodeLines>& lines, std::size_t limit) {
  std::map<std::string, DarkCodeFile> files;
  for (const DarkCodeLines& entry : lines) {
    if (entry.file_path.empty()) continue;
    DarkCodeFile& file = files[entry.file_path];
    file.file_path = entry.file_path;
    file.total_lines += entry.lines;
    if (entry.dark) file.dark_lines += entry.lines;
  }
  std::vector<DarkCodeFile> sorted;
  for (auto& [path, file] : files) sorted.push_back(std::move(file));
  // The map hands the files over in path order and the sort is stable, so files with equally many
  // dark lines stay ordered by path. The limit must be applied after this, or files with more dark
  // lines could be cut.
  std::ranges::stable_sort(
      sorted, [](const DarkCodeFile& a, const DarkCodeFile& b) { return a.dark_lines > b.dark_lines; });
  if (sorted.size() > limit) sorted.resize(limit);
  return sorted;
}

// The list comes out in order of adapter name, not of line counts.
std::vector<DarkCodeAdapter> dark_code_by_adapter(const std::vector<DarkCodeLines>& lines) {
  std::map<std::string, DarkCodeAdapter> adapters;
  for (const DarkCodeLines& entry : lines) {
    if (entry.adapter.empty()) continue;
    DarkCodeAdapter& adapter = adapters[entry.adapter];
    adapter.adapter = entry.adapter;
    adapter.total_lines += entry.lines;
    if (entry.dark) adapter.dark_lines += entry.lines;
  }
  std::vector<DarkCodeAdapter> list;
  for (auto& [name, adapter] : adapters) list.push_back(std::move(adapter));
  return list;
}

// Gives one point per day, oldest first and ending with today: 3 days up to 2025-03-01 are
// 2025-02-27, 2025-02-28 and 2025-03-01. The totals are running ones, not the lines of a single
// day. An unreadable date or a day count below 1 gives an empty trend.
std::vector<DarkCodeDay> dark_code_trend(const std::vector<DarkCodeLines>& lines, std::string_view today,
                                         int days) {
  using namespace std::chrono;
  int year = 0;
  unsigned month = 0, day = 0;
  std::string text(today);
  // Only the leading date is read, so a full time stamp works as well.
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u", &year, &month, &day) != 3) return {};
  sys_days last{std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)};
  std::vector<DarkCodeDay> trend;
  for (int back = days - 1; back >= 0; --back) {
    year_month_day date{last - std::chrono::days(back)};
    char label[16];
    // The zero padding matters, because the label is compared as text with the first ten
    // characters of written_at.
    std::snprintf(label, sizeof label, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    DarkCodeDay point{label};
    for (const DarkCodeLines& entry : lines) {
      // ISO texts order as times: a line counts from the day it was written.
      if (entry.written_at.substr(0, 10) > point.date) continue;
      point.total_lines += entry.lines;
      // Darkness is the workspace's state at the time of reading, not on the day of the point:
      // once a workspace is applied, its lines are no longer dark on earlier days either.
      if (entry.dark) point.dark_lines += entry.lines;
    }
    trend.push_back(std::move(point));
  }
  return trend;
}

}  // namespace kestrune::sidecar
