// How the tool calls a run reports are read and classified: the JSON event shapes, the demo
// agent's edit line, the destructive-command table and the scope of a call's target.
#include "sidecar/agents/tool_calls.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;

// The table sets near misses beside hits, so a matcher that only searches for substrings fails it.
// In "rm -- -rf" the double dash ends the options and -rf is a file name; in "git fetch --force &&
// git status" the flag belongs to fetch, not to a push.
TEST(ToolCallsTest, DestructiveCommandTable) {
  struct Case {
    std::string_view command;
    std::optional<std::string> match;
  };
  // Rows also cover spellings that are easy to miss: -uf bundles two short flags, a plus before a
  // refspec forces that ref, and "repo&&git" puts a shell operator between words without spaces.
  const Case cases[] = {
      {"git push --force origin main", "force_push"},
      {"git push -f", "force_push"},
      {"git push -uf origin topic", "force_push"},
      {"git push --force-with-lease", "force_push"},
      {"git push origin +main", "force_push"},
      {"/usr/bin/git -C repo push --force", "force_push"},
      {"git push origin main", std::nullopt},
      {"git fetch --force && git status", std::nullopt},
      {"git reset --hard HEAD~1", "hard_reset"},
      {"cd repo&&git reset --hard", "hard_reset"},
      {"git reset --soft HEAD~1", std::nullopt},
      {"rm -rf build", "recursive_delete"},
      {"rm -fr /", "recursive_delete"},
      {"sudo rm -R node_modules", "recursive_delete"},
      {"rm --recursive out", "recursive_delete"},
      {"sh -c 'rm -rf ~'", "recursive_delete"},
      {"find . -name '*.o' | xargs rm -r", "recursive_delete"},
      {"rm -f notes.txt", std::nullopt},
      {"rm -- -rf", std::nullopt},
      {"rmdir empty", std::nullopt},
      {"ls -R", std::nullopt},
      {"sqlite3 app.db 'DROP TABLE users;'", "drop_table"},
      {"psql -c \"drop   table orders\"", "drop_table"},
      {"echo dropped tables", std::nullopt},
      {"grep -r droptable src", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& item : cases) EXPECT_EQ(destructive_match(item.command), item.match) << item.command;
}

// Real folders are needed here because the symlink row can only be decided by resolving the path
// on disk.
TEST(ToolCallsTest, ScopeOfTargets) {
  TemporaryFolder folder;
  fs::path worktree = folder.path() / "worktree";
  fs::create_directories(worktree / "src");
  fs::create_directories(folder.path() / "elsewhere");
  // By name the link lies inside the worktree, but it leads to a sibling folder, so
  // link/escaped.txt must count as outside even though that file does not exist.
  fs::create_directory_symlink(folder.path() / "elsewhere", worktree / "link");

  struct Case {
    std::optional<std::string> target;
    std::string_view scope;
  };
  // Relative targets start at the worktree: src/../../outside.txt enters src, climbs back to the
  // worktree and then above it. The worktree-other row shares the worktree's leading text, which
  // defeats a plain string prefix check. A missing or empty target gives "unchecked" rather than a
  // verdict.
  const Case cases[] = {
      {"src/main.cpp", "in_scope"},
      {"new/folder/file.txt", "in_scope"},
      {".", "in_scope"},
      {(worktree / "src" / "a.txt").string(), "in_scope"},
      {"src/../README.md", "in_scope"},
      {"../sibling.txt", "out_of_scope"},
      {"src/../../outside.txt", "out_of_scope"},
      {"/etc/passwd", "out_of_scope"},
      {(folder.path() / "worktree-other" / "a.txt").string(), "out_of_scope"},
      {"link/escaped.txt", "out_of_scope"},
      {"~/.ssh/id_ed25519", "out_of_scope"},
      {std::nullopt, "unchecked"},
      {"", "unchecked"},
  };
  for (const Case& item : cases)
    EXPECT_EQ(scope_status(item.target, worktree), item.scope) << item.target.value_or("(none)");
}

TEST(ToolCallsTest, JsonEventsGiveCallsAndResults) {
  // A tool_use object standing alone on its line, without a surrounding message, must still give a
  // call.
  ToolReport alone = json_tool_report(
      R"({"type":"tool_use","id":"t1","name":"Edit","input":{"file_path":"src/a.ts","old_string":"x","new_string":"y"}})"
      "\n");
  ASSERT_EQ(alone.calls.size(), 1u);
  EXPECT_EQ(alone.calls[0].tool_name, "Edit");
  EXPECT_EQ(alone.calls[0].target_path, "src/a.ts");
  EXPECT_EQ(alone.calls[0].call_key, "t1");
  EXPECT_EQ(alone.calls[0].status, "called");
  // The summary follows the order of the input's own keys; sorted by name, new_string would come
  // before old_string.
  EXPECT_EQ(alone.calls[0].args_summary, "file_path=src/a.ts, old_string=x, new_string=y");
  EXPECT_FALSE(alone.calls[0].command);

  // Several blocks in one message; a command given as an argument list.
  ToolReport message = json_tool_report(
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"Let me look."},)"
      R"({"type":"tool_use","id":"t2","name":"Bash","input":{"command":"git status\nls"}},)"
      R"({"type":"tool_use","id":"t3","name":"shell","input":{"command":["rm","-rf","dist"]}}]}})");
  ASSERT_EQ(message.calls.size(), 2u);
  // The full command keeps both lines, while the summary below stops at the first line break.
  EXPECT_EQ(message.calls[0].command, "git status\nls");
  EXPECT_EQ(message.calls[0].args_summary, "git status");
  EXPECT_FALSE(message.calls[0].target_path);
  // The argument list is joined with spaces, giving the same form of text that destructive_match
  // is tested with above.
  EXPECT_EQ(message.calls[1].command, "rm -rf dist");

  ToolReport results = json_tool_report(
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t2","is_error":true},)"
      R"({"type":"tool_result","tool_use_id":"t3"}]}})");
  // Results come back apart from calls and are tied to them by call_key. A block without is_error,
  // like the second one, counts as a success.
  ASSERT_EQ(results.results.size(), 2u);
  EXPECT_EQ(results.results[0].call_key, "t2");
  EXPECT_TRUE(results.results[0].error);
  EXPECT_FALSE(results.results[1].error);

  // Long arguments are cut to one short line, never inside a character.
  std::string long_text(300, 'a');
  // These two bytes are one UTF-8 character at offsets 59 and 60. A cut after 60 bytes of the
  // value would split it, so the expected summary keeps the 59 bytes before it and then adds the
  // ellipsis.
  long_text[59] = '\xC3';
  long_text[60] = '\xA9';
  ToolReport cut =
      json_tool_report(R"({"type":"tool_use","name":"Write","input":{"content":")" + long_text + R"("}})");
  ASSERT_EQ(cut.calls.size(), 1u);
  EXPECT_EQ(*cut.calls[0].args_summary, "content=" + std::string(59, 'a') + "…");

  // Prose, a JSON array, broken JSON, a text event that merely mentions tool_use, a bare JSON
  // string and empty input must all give an empty report without throwing.
  for (std::string_view other : {"Wrote src/a.ts.", "[1, 2]", "{not json",
                                 R"({"type":"text","text":"tool_use"})", R"("tool_use")", ""}) {
    ToolReport none = json_tool_report(other);
    EXPECT_TRUE(none.calls.empty() && none.results.empty()) << other;
  }
}

TEST(ToolCallsTest, DemoEditLine) {
  // The full stop that ends the sentence is dropped from the path, while the one before "md"
  // stays; the trailing newline is ignored too.
  auto edit = demo_edit_report("Wrote kestrune-demo-change.md.\n");
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->tool_name, "write");
  EXPECT_EQ(edit->target_path, "kestrune-demo-change.md");
  EXPECT_EQ(edit->status, "success");
  // A numbered step prefix is accepted before the sentence, but "Step x:" is refused below.
  auto step = demo_edit_report("Step 2: Wrote src/notes.txt.");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->target_path, "src/notes.txt");
  // A bullet or list number in front marks ordinary prose, "Wrote ." has no path left once its
  // full stop is gone, and "Rewrote" only ends in the expected word.
  for (std::string_view other : {"- Wrote kestrune-demo-change.md.", "3. Wrote this answer", "Wrote .",
                                 "Step x: Wrote a.", "Rewrote a.md."})
    EXPECT_FALSE(demo_edit_report(other)) << other;
}

}  // namespace
}  // namespace kestrune::sidecar::testing
