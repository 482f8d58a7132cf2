// Agent output, diffs and mission results are scanned in linear time: lines of a mebibyte, which
// overflowed the stack of a backtracking matcher, are read to the end with the right result.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sidecar/agents/tool_calls.h"
#include "sidecar/missions/mission_follow_on.h"
#include "sidecar/review/diff_checks.h"

namespace kestrune::sidecar::testing {
namespace {

// Feeds lines of about a mebibyte and more to the command check, the secret scan and the plan-step
// reader. Each case is a closure that the closing loop runs, and the text that decides a positive
// case stands behind the blanks, so a scan that stops early gives a wrong result.
const std::string mebibyte_of_blanks(1 << 20, ' ');

TEST(UntrustedTextTest, MebibyteLinesAreScannedToTheirEnd) {
  struct Case {
    std::string_view name;
    std::function<bool()> reads_right;
  };
  const Case cases[] = {
      {"a tool call's command",
       [] {
         return destructive_match("psql -c 'drop" + mebibyte_of_blanks + "table users'") == "drop_table";
       }},
      {"a tool call's command that is harmless",
       [] { return !destructive_match("echo" + mebibyte_of_blanks + "done"); }},
      {"an added line of a change",
       [] {
         // substr(64) leaves 1,048,512 blanks. With the 21 other characters the added line has
         // 1,048,533, which is just below 1 << 20 = 1,048,576.
         std::string patch = "+++ b/config.js\n+password" + mebibyte_of_blanks.substr(64) + "= 'hunter22'\n";
         auto findings = secret_findings(patch);
         return findings.size() == 1 && findings[0].file == "config.js";
       }},
      {"an added line of a change without a secret",
       [] { return secret_findings("+++ b/a.txt\n+password" + mebibyte_of_blanks + "\n").empty(); }},
      {"a bulleted line of a mission result",
       [] {
         // The blanks after the dash do not count towards the title, which is cut from 1,048,576
         // letters to 200.
         auto steps = plan_steps("-" + mebibyte_of_blanks + std::string(1 << 20, 'a') + "\n- second");
         return steps.size() == 2 && steps[0].title == std::string(200, 'a') && steps[1].title == "second";
       }},
      {"a numbered line of a mission result",
       [] {
         // Both "1." and "2)" open a step, but "3.nothing" has no blank after its marker, so two
         // of the three lines count.
         auto steps = plan_steps("1." + mebibyte_of_blanks + "first\n2) second\n3.nothing");
         return steps.size() == 2 && steps[0].title == "first";
       }},
  };
  for (const Case& row : cases) EXPECT_TRUE(row.reads_right()) << row.name;
}

}  // namespace
}  // namespace kestrune::sidecar::testing
