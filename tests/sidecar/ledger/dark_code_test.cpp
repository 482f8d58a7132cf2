// Dark-code figures from the lines of a project's workspaces: file order and limit, the split by
// adapter and the daily trend.
#include "sidecar/ledger/dark_code.h"

#include <gtest/gtest.h>

namespace kestrune::sidecar::testing {
namespace {

DarkCodeLines line(std::string path, std::string adapter, std::int64_t lines, bool dark, std::string at) {
  return {std::move(path), std::move(adapter), lines, dark, std::move(at)};
}

TEST(DarkCodeTest, FilesAreSummedSortedByDarkLinesWithTiesByPathAndCutToTheLimit) {
  std::vector<DarkCodeLines> lines = {
      line("b.ts", "claude", 10, true, "2025-06-01T00:00:00.000Z"),
      line("a.ts", "claude", 10, true, "2025-06-01T00:00:00.000Z"),
      line("c.ts", "gemini", 30, false, "2025-06-01T00:00:00.000Z"),
      line("c.ts", "gemini", 5, true, "2025-06-02T00:00:00.000Z"),
      line("d.ts", "codex", 40, true, "2025-06-02T00:00:00.000Z"),
      line("", "", 99, true, "2025-06-02T00:00:00.000Z"),  // a recorded total without files
  };
  std::vector<std::pair<std::string, std::int64_t>> files;
  for (const DarkCodeFile& file : dark_code_by_file(lines, 3))
    files.emplace_back(file.file_path, file.dark_lines);
  EXPECT_EQ(files,
            (std::vector<std::pair<std::string, std::int64_t>>{{"d.ts", 40}, {"a.ts", 10}, {"b.ts", 10}}));
  EXPECT_EQ(dark_code_by_file(lines, 20).back().total_lines, 35);  // c.ts: 5 dark of 35

  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> adapters;
  for (const DarkCodeAdapter& adapter : dark_code_by_adapter(lines))
    adapters.emplace_back(adapter.adapter, adapter.dark_lines, adapter.total_lines);
  EXPECT_EQ(adapters, (std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>{
                          {"claude", 20, 20}, {"codex", 40, 40}, {"gemini", 5, 35}}));
}

TEST(DarkCodeTest, TheTrendHasOnePointPerDayCountingWhatWasWrittenByItsEnd) {
  std::vector<DarkCodeLines> lines = {
      line("a.ts", "claude", 10, true, "2025-05-30T23:59:59.999Z"),
      line("b.ts", "claude", 30, false, "2025-06-01T08:00:00.000Z"),
      line("c.ts", "claude", 60, true, "2025-06-03T00:00:00.000Z"),  // after the last day
  };
  std::vector<DarkCodeDay> trend = dark_code_trend(lines, "2025-06-02", 4);
  ASSERT_EQ(trend.size(), 4u);
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> points;
  for (const DarkCodeDay& day : trend) points.emplace_back(day.date, day.dark_lines, day.total_lines);
  EXPECT_EQ(
      points,
      (std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>{
          {"2025-05-30", 10, 10}, {"2025-05-31", 10, 10}, {"2025-06-01", 10, 40}, {"2025-06-02", 10, 40}}));
  EXPECT_EQ(dark_code_trend(lines, "2025-03-01", 1).front().total_lines, 0);
  EXPECT_EQ(dark_code_trend({}, "2025-06-02", 90).size(), 90u);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
