// The three CLIs' adapters: the argument vector of each permission level, and their decoders read
// on output recorded from the pinned versions run against the model stand-in
// (tests/agents/model_stand_in.py), which creates agent-note.txt with one tool call and reports
// the same usage on every request.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sidecar/agents/agent_output.h"
#include "sidecar/agents/cli_adapters.h"
#include "sidecar/pipeline/goal_work.h"

namespace kestrune::sidecar {
namespace {

using AdapterArguments = std::vector<std::string>;

// Checks the command lines built for the agent CLIs and what the decoders make of their output.
// fixture() reads a recorded run, decoded() passes it line by line to a new decoder and then
// finishes it, and summary_of() folds the events into one Summary for the tests to compare. Some
// tests send handwritten lines down the same path, and others check commit messages, the usage of
// resumed sessions and the removal of terminal codes. A recording that cannot be opened gives
// empty text, so it shows up as a missing result or error in the checks.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KESTRUNE_AGENT_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every event of the output, line by line as the runner hands it over.
std::vector<AgentEvent> decoded(OutputForm form, const std::string& output) {
  auto decoder = make_output_decoder(form, false);
  std::vector<AgentEvent> events;
  std::size_t from = 0;
  while (from < output.size()) {
    std::size_t end = output.find('\n', from);
    // The newline stays with its line, and a last line without one runs to the end of the output.
    // For "a\nb" the decoder gets "a\n" from positions 0 to 2, then "b" from 2 to 3.
    std::size_t next = end == std::string::npos ? output.size() : end + 1;
    for (AgentEvent& event : decoder->decode_line(std::string_view(output).substr(from, next - from)))
      events.push_back(std::move(event));
    from = next;
  }
  // Finishing comes after the last line, because a decoder may know some events only once the
  // output has ended. They are added behind the others, so the order of the events is kept.
  for (AgentEvent& event : decoder->finish()) events.push_back(std::move(event));
  return events;
}

// Text is joined, calls and results are collected in order, and the three optional fields keep the
// latest value. An empty optional means that no such event came, which differs from an event with
// empty text or zero counts.
struct Summary {
  std::string text;
  std::vector<ReportedToolCall> calls;
  std::vector<ReportedToolResult> results;
  std::optional<AgentUsage> usage;  // the last report
  std::optional<std::string> result;
  std::optional<std::string> error;  // the last one
};

Summary summary_of(const std::vector<AgentEvent>& events) {
  Summary summary;
  for (const AgentEvent& event : events) {
    switch (event.kind) {
      case AgentEvent::Kind::text:
        // Pieces are joined with nothing between them, so a line break in the text has to come
        // from the decoder.
        summary.text += event.text;
        break;
      case AgentEvent::Kind::tool_call:
        summary.calls.push_back(event.call);
        break;
      case AgentEvent::Kind::tool_result:
        summary.results.push_back(event.result);
        break;
      case AgentEvent::Kind::usage:
        // A later report replaces the earlier one and is not added to it, so the checks on usage
        // hold only if the decoder's last report covers the whole run.
        summary.usage = event.usage;
        break;
      case AgentEvent::Kind::result:
        summary.result = event.text;
        break;
      case AgentEvent::Kind::error:
        summary.error = event.text;
        break;
    }
  }
  return summary;
}

TEST(AgentAdaptersTest, EachPermissionLevelGivesTheToolsOwnFlagsAndNeverThePrompt) {
  using enum PermissionLevel;
  struct Case {
    const char* cli;
    PermissionLevel level;
    bool in_repository;
    AdapterArguments expected;
  };
  // Whole vectors are compared, so a flag too many fails as well. The final "-" makes codex read
  // its prompt from standard input, and "--" before it ends the options. Outside a repository
  // codex needs --skip-git-repo-check, as its edit row shows, while gemini's unsafe row, also
  // outside one, gains nothing. For codex the unsafe level replaces both the sandbox and the
  // approval settings with a single flag.
  const Case cases[] = {
      {"claude",
       read_only,
       true,
       {"/bin/claude", "-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
        "--permission-mode", "dontAsk", "--tools=Read,Glob,Grep"}},
      {"claude",
       edit,
       true,
       {"/bin/claude", "-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
        "--permission-mode", "acceptEdits"}},
      {"claude",
       unsafe,
       true,
       {"/bin/claude", "-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
        "--permission-mode", "bypassPermissions"}},
      {"codex",
       read_only,
       true,
       {"/bin/codex", "exec", "--json", "--color", "never", "--disable", "unbounded_connection_retries",
        "--sandbox", "read-only", "-c", "approval_policy=\"never\"", "--", "-"}},
      {"codex",
       edit,
       false,
       {"/bin/codex", "exec", "--json", "--color", "never", "--disable", "unbounded_connection_retries",
        "--sandbox", "workspace-write", "-c", "approval_policy=\"never\"", "--skip-git-repo-check", "--",
        "-"}},
      {"codex",
       unsafe,
       true,
       {"/bin/codex", "exec", "--json", "--color", "never", "--disable", "unbounded_connection_retries",
        "--dangerously-bypass-approvals-and-sandbox", "--", "-"}},
      {"gemini",
       read_only,
       true,
       {"/bin/gemini", "--output-format", "stream-json", "--skip-trust", "--approval-mode", "plan"}},
      {"gemini",
       edit,
       true,
       {"/bin/gemini", "--output-format", "stream-json", "--skip-trust", "--approval-mode", "auto_edit"}},
      {"gemini",
       unsafe,
       false,
       {"/bin/gemini", "--output-format", "stream-json", "--skip-trust", "--approval-mode", "yolo"}},
  };
  for (const Case& test : cases) {
    // The launch is filled by position: program, level, model, whether the folder is in a
    // repository, and whether the user is root. A session to resume would come sixth; without it a
    // new session starts.
    auto arguments = cli_arguments(
        test.cli, {std::string("/bin/") + test.cli, test.level, std::nullopt, test.in_repository, false});
    ASSERT_TRUE(arguments) << test.cli;
    EXPECT_EQ(*arguments, test.expected) << test.cli << " " << static_cast<int>(test.level);
  }
  // A model name that begins with a dash still goes in as the value of --model, in an element of
  // its own. The program and three fixed arguments take positions 0 to 3, so the pair is at 4 and
  // 5, and the end of the range, 6, is not included.
  auto with_model = cli_arguments("gemini", {"gemini", edit, "-pro", true, false});
  ASSERT_TRUE(with_model);
  EXPECT_EQ((AdapterArguments(with_model->begin() + 4, with_model->begin() + 6)),
            (AdapterArguments{"--model", "-pro"}));

  // A session of the tool's own goes on by its id at the run's own level; codex's in the run's
  // folder, not its recorded one, and after "--", so its id is never read as an option.
  const std::string session = "01a2849c-3ccf-7861-9f51-b060030ba2de";
  // Just the program changes between the three checks below, so the differences in their vectors
  // come from the CLI alone.
  CliLaunch resumed{"/bin/claude", edit, std::nullopt, true, false, session};
  EXPECT_EQ(cli_arguments("claude", resumed),
            (AdapterArguments{"/bin/claude", "-p", "--output-format", "stream-json", "--verbose",
                              "--include-partial-messages", "--resume", session, "--permission-mode",
                              "acceptEdits"}));
  resumed.program = "/bin/codex";
  // The session id is followed by "-", so the new prompt still comes from standard input when a
  // thread is resumed.
  EXPECT_EQ(cli_arguments("codex", resumed),
            (AdapterArguments{"/bin/codex", "exec", "--json", "--color", "never", "--disable",
                              "unbounded_connection_retries", "--sandbox", "workspace-write", "-c",
                              "approval_policy=\"never\"", "-C", ".", "resume", "--", session, "-"}));
  // gemini's as its option's own value, found among the sessions of the run's folder.
  resumed.program = "/bin/gemini";
  EXPECT_EQ(cli_arguments("gemini", resumed),
            (AdapterArguments{"/bin/gemini", "--output-format", "stream-json", "--skip-trust",
                              "--resume=" + session, "--approval-mode", "auto_edit"}));
}

TEST(AgentAdaptersTest, ASessionToResumeThatIsNoUuidIsRefusedByTheClisThatResume) {
  // Besides options and a short word, the list has a proper UUID with one dash too many and one
  // with underscores for its dashes. The whole text therefore has to match, not just its beginning
  // or its length.
  const char* refused_ids[] = {"--dangerously-bypass-approvals-and-sandbox",
                               "--last",
                               "-x",
                               "s-1",
                               "01a2849c-3ccf-7861-9f51-b060030ba2de-",
                               "01a2849c_3ccf_7861_9f51_b060030ba2de"};
  for (const char* cli : {"claude", "codex", "gemini"}) {
    for (const char* id : refused_ids) {
      auto arguments = cli_arguments(
          cli, {std::string("/bin/") + cli, PermissionLevel::edit, std::nullopt, true, false, id});
      ASSERT_FALSE(arguments) << cli << " " << id;
      // The reason quotes the refused id and names the form expected, so the user can tell which
      // value was wrong.
      EXPECT_NE(arguments.error().find(std::string("\"") + id + "\""), std::string::npos)
          << arguments.error();
      EXPECT_NE(arguments.error().find("UUID"), std::string::npos) << arguments.error();
    }
  }
}

TEST(AgentAdaptersTest, ClaudeAsRootRefusesUnsafeModeSayingWhatToDoAndEditsOtherwise) {
  // The last value says that the run is root's. The refusal needs three things together: claude,
  // the unsafe level and root. The two checks at the end change the level and then the CLI, and
  // both launches are accepted.
  auto refused = cli_arguments("claude", {"claude", PermissionLevel::unsafe, std::nullopt, true, true});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("root"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("Unsafe CLI Mode off"), std::string::npos) << refused.error();
  EXPECT_TRUE(cli_arguments("claude", {"claude", PermissionLevel::edit, std::nullopt, true, true}));
  EXPECT_TRUE(cli_arguments("codex", {"codex", PermissionLevel::unsafe, std::nullopt, true, true}));
}

TEST(AgentAdaptersTest, RecordedRunsDecodeIntoTextToolCallsUsageAndResult) {
  struct Case {
    const char* file;
    OutputForm form;
    const char* tool;
    const char* target;  // the call's path ends so; empty: the call runs a command
    bool call_failed;
    AgentUsage usage;
  };
  // The usage is input, output, cache reads, cache writes and cost, where {} stands for no cost
  // reported. One request counts 2468 input, 112 output and 1200 cache-read tokens. Two requests
  // give claude 4936, 224 and 2400. For codex the cache reads come off the input: 2 × (2468 −
  // 1200) = 2536. The gemini edit made three requests, so 3 × 1268 = 3804.
  const Case cases[] = {
      {"claude-edit.jsonl",
       OutputForm::claude_stream,
       "Write",
       "/agent-note.txt",
       false,
       {4936, 224, 2400, 600, 0.027704000000000003}},
      // codex and gemini count the cache reads in their input; the input here is without them.
      {"codex-edit.jsonl", OutputForm::codex_json, "command_execution", "", false, {2536, 224, 2400, 0, {}}},
      {"codex-read.jsonl", OutputForm::codex_json, "command_execution", "", true, {2536, 224, 2400, 0, {}}},
      {"gemini-edit.jsonl",
       OutputForm::gemini_stream,
       "write_file",
       "agent-note.txt",
       false,
       {3804, 336, 3600, 0, {}}},
      {"gemini-read.jsonl",
       OutputForm::gemini_stream,
       "write_file",
       "agent-note.txt",
       true,
       {2536, 224, 2400, 0, {}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.file);
    Summary run = summary_of(decoded(test.form, fixture(test.file)));
    EXPECT_EQ(run.result, "Created agent-note.txt in the working folder.");
    // The answer is shown once, though claude sends it both as deltas and as a whole message.
    EXPECT_EQ(run.text.find("Created agent-note.txt"), run.text.rfind("Created agent-note.txt")) << run.text;
    // The check above also holds when the text is absent, since both searches then return npos.
    // This one makes sure that it is there.
    EXPECT_NE(run.text.find("Created agent-note.txt in the working folder."), std::string::npos) << run.text;
    ASSERT_EQ(run.calls.size(), 1u);
    const ReportedToolCall& call = run.calls.front();
    EXPECT_EQ(call.tool_name, test.tool);
    // An empty target marks the codex rows, where the file is written by a shell command: the call
    // then has a command to look into, and its path is not checked.
    if (*test.target != '\0') {
      ASSERT_TRUE(call.target_path);
      EXPECT_TRUE(call.target_path->ends_with(test.target)) << *call.target_path;
    } else {
      ASSERT_TRUE(call.command);
      EXPECT_NE(call.command->find("> agent-note.txt"), std::string::npos) << *call.command;
    }
    ASSERT_TRUE(call.call_key);
    ASSERT_EQ(run.results.size(), 1u);
    // The key ties a result to its call, so the outcome can be shown with the right tool even if
    // results arrive later.
    EXPECT_EQ(run.results.front().call_key, *call.call_key);
    // In the two read-only recordings the attempt to write is reported as failed, although the run
    // itself still ends with an answer.
    EXPECT_EQ(run.results.front().error, test.call_failed);
    ASSERT_TRUE(run.usage);
    EXPECT_EQ(run.usage->input_tokens, test.usage.input_tokens);
    EXPECT_EQ(run.usage->output_tokens, test.usage.output_tokens);
    EXPECT_EQ(run.usage->cache_read_tokens, test.usage.cache_read_tokens);
    EXPECT_EQ(run.usage->cache_write_tokens, test.usage.cache_write_tokens);
    // Both sides are optional, so a missing cost equals only a missing cost. The comparison is
    // exact, which is why claude's expected value is written out to its last digit.
    EXPECT_EQ(run.usage->cost_usd, test.usage.cost_usd);
  }
}

TEST(AgentAdaptersTest, ARunThatReachedNoModelEndsWithTheToolsOwnError) {
  struct Case {
    const char* file;
    OutputForm form;
    const char* error;
  };
  // Parts of messages are enough here, because the tools put further details around them.
  const Case cases[] = {
      {"claude-offline.jsonl", OutputForm::claude_stream, "API Error: Connection refused"},
      {"claude-nologin.jsonl", OutputForm::claude_stream, "Not logged in · Please run /login"},
      {"codex-offline.jsonl", OutputForm::codex_json, "error sending request"},
      {"gemini-offline.jsonl", OutputForm::gemini_stream, "[API Error: exception TypeError: fetch failed"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.file);
    Summary run = summary_of(decoded(test.form, fixture(test.file)));
    ASSERT_TRUE(run.error);
    EXPECT_NE(run.error->find(test.error), std::string::npos) << *run.error;
    // The error text must not turn up as a result as well, or a failed run would seem to have
    // answered.
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(run.calls.empty());
    // A tool that reached no model may leave usage out or report zeros; both are accepted, but
    // counted tokens are not.
    if (run.usage) {
      EXPECT_EQ(run.usage->input_tokens + run.usage->output_tokens, 0);
    }
  }
}

// A tool call whose input is nested far deeper than any real one is passed over like a line that
// is no JSON, and the calls after it are read as ever.
TEST(AgentAdaptersTest, AToolCallNestedTooDeepIsPassedOverAndTheNextOneRead) {
  // As many brackets are closed as are opened, so this is valid JSON and its depth is the sole
  // reason to pass it over. A parser that recursed once per level could run out of stack here.
  const std::string deep = std::string(80'000, '[') + std::string(80'000, ']');
  struct Case {
    OutputForm form;
    std::string before_input;  // the tool call's line up to its input
    std::string after_input;
  };
  // Each row splits a complete tool call around its input, so the same line can be built once with
  // the deep value and once with a normal one.
  const Case cases[] = {
      {OutputForm::claude_stream,
       R"({"type":"assistant","message":{"id":"m1","content":[{"type":"tool_use","id":"t1","name":"Write","input":)",
       "}]}}"},
      {OutputForm::codex_json,
       R"({"type":"item.started","item":{"id":"i1","type":"mcp_tool_call","tool":"x","arguments":)", "}}"},
      {OutputForm::gemini_stream,
       R"({"type":"tool_use","tool_name":"write_file","tool_id":"t1","parameters":)", "}"},
      {OutputForm::ndjson, R"({"type":"tool_use","id":"t1","name":"edit","input":)", "}"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.form));
    // The path is given under both names because the tools differ in which one they use; a decoder
    // picks the one it knows.
    std::string next = test.before_input + R"({"path":"a.txt","file_path":"a.txt"})" + test.after_input;
    Summary run =
        summary_of(decoded(test.form, test.before_input + deep + test.after_input + "\n" + next + "\n"));
    // Exactly one call shows two things at once: the deep line produced none, and the same decoder
    // could still read the line after it.
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls.front().target_path, "a.txt");
  }
}

TEST(AgentAdaptersTest, TheResultIsTheAgentsLastWholeMessageAndTheCommitSaysItsFirstLine) {
  struct Case {
    const char* file;
    OutputForm form;
    const char* last_message;
  };
  // If pieces were taken for messages, the streamed run would end with "ked." as its result. The
  // rows with several paragraphs show that the result keeps the whole message, blank lines
  // included, while the commit below takes just its first line.
  const Case cases[] = {
      {"claude-edit.jsonl", OutputForm::claude_stream, "Created agent-note.txt in the working folder."},
      // Streamed in pieces, the last of them "ked.".
      {"claude-streamed.jsonl", OutputForm::claude_stream,
       "Fixed the note's wording.\n\nThe file now checked."},
      {"codex-edit.jsonl", OutputForm::codex_json, "Created agent-note.txt in the working folder."},
      {"codex-messages.jsonl", OutputForm::codex_json, "Reworded the note.\n\nIt reads better now."},
      {"gemini-edit.jsonl", OutputForm::gemini_stream, "Created agent-note.txt in the working folder."},
      // What it said before its tool call is narration of an earlier turn, not the document.
      {"gemini-narrated.jsonl", OutputForm::gemini_stream,
       "# Note design\n\nThe note file checks its input.\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.file);
    Summary run = summary_of(decoded(test.form, fixture(test.file)));
    EXPECT_EQ(run.result, test.last_message);
    RunEnd end{"run-1", true, false, {}, run.result};
    std::string_view message = test.last_message;
    // For a message with no line break the search returns npos, and substr(0, npos) gives the
    // whole message, so one expression serves both kinds of row.
    EXPECT_EQ(task_commit_message("Add the note", end, run.text),
              "Add the note\n\n" + std::string(message.substr(0, message.find('\n'))));
  }

  // An agent that prints plain text: its last line, also when its run did not finish.
  RunEnd plain{"run-2", true, false, {}, std::nullopt};
  // With no result to quote, the commit falls back on the text the agent printed. The blank lines
  // at its end are skipped, and the last line that says something becomes the body.
  EXPECT_EQ(task_commit_message("Add the note", plain, "Working.\nWrote agent-note.txt.\n\n"),
            "Add the note\n\nWrote agent-note.txt.");
  // A run that did not succeed puts its message in the subject line, so unfinished work can be
  // told apart in the history.
  plain.succeeded = false;
  plain.message = "The run was stopped.";
  EXPECT_EQ(task_commit_message("Add the note", plain, "Working.\n"),
            "Add the note (unfinished: The run was stopped.)\n\nWorking.");
  // With nothing printed there is no body, and the blank line that would separate it is left out
  // too.
  EXPECT_EQ(task_commit_message("Add the note", plain, ""),
            "Add the note (unfinished: The run was stopped.)");
}

TEST(AgentAdaptersTest, AResumedSessionCountsOnlyWhatThisRunUsed) {
  // codex reports the thread's running total: the resumed run's own is what it grew by since the
  // earlier run (whose totals the session's file keeps).
  Summary earlier = summary_of(decoded(OutputForm::codex_json, fixture("codex-edit.jsonl")));
  // The thread has made three requests by now: 3 × 2468 = 7404 input, of which 3 × 1200 = 3600
  // were cache reads, leaving 3804.
  Summary resumed = summary_of(decoded(OutputForm::codex_json, fixture("codex-resumed.jsonl")));
  ASSERT_TRUE(earlier.usage && resumed.usage);
  EXPECT_EQ(resumed.usage->input_tokens, 7404 - 3600);
  // The earlier run ended at 2536 input, 2400 cache-read and 224 output tokens. Taken from 3804,
  // 3600 and 336, that leaves 1268, 1200 and 112, which is one request. Without the subtraction
  // the first run would be counted twice.
  AgentUsage own = used_by_run(*resumed.usage, earlier.usage);
  EXPECT_EQ(own.input_tokens, 2468 - 1200);
  EXPECT_EQ(own.cache_read_tokens, 1200);
  EXPECT_EQ(own.output_tokens, 112);
  // With no earlier totals there is nothing to take off, and the report counts in full.
  EXPECT_EQ(used_by_run(*resumed.usage, std::nullopt).input_tokens, resumed.usage->input_tokens);

  // claude counts this run's tokens in its result, but its total_cost_usd is the whole session's.
  Summary claude = summary_of(decoded(OutputForm::claude_stream, fixture("claude-resumed.jsonl")));
  ASSERT_TRUE(claude.usage);
  EXPECT_EQ(claude.usage->input_tokens, 2468);
  EXPECT_EQ(claude.usage->output_tokens, 112);
  EXPECT_EQ(claude.usage->cache_read_tokens, 1200);
  EXPECT_EQ(claude.usage->cache_write_tokens, 300);
  ASSERT_TRUE(claude.usage->cost_usd);
  // This is half the 0.027704 of the recorded two-request edit, so it is the cost of one request.
  // A small tolerance is allowed because the value need not be exact to the last digit.
  EXPECT_NEAR(*claude.usage->cost_usd, 0.013852, 1e-9);
}

TEST(AgentAdaptersTest, RefusalsAndWarningsTheToolGoesOnAfterAreReported) {
  // gemini's policy kept its write from happening; it still answers as if it had.
  Summary gemini = summary_of(decoded(OutputForm::gemini_stream, fixture("gemini-read.jsonl")));
  // An error and a result can stand side by side: the refused tool call is reported, yet the run
  // keeps its answer.
  ASSERT_TRUE(gemini.error);
  EXPECT_NE(gemini.error->find("Tool execution denied by policy"), std::string::npos) << *gemini.error;
  EXPECT_TRUE(gemini.result);

  // The two raw strings join into a single line of output. The tool itself says success and
  // is_error false, so the error expected here can come only from the list of denials.
  Summary claude = summary_of(decoded(
      OutputForm::claude_stream,
      R"({"type":"result","subtype":"success","is_error":false,"result":"Done.","usage":{"input_tokens":1,"output_tokens":1},)"
      R"("permission_denials":[{"tool_name":"Bash","tool_use_id":"toolu_02","tool_input":{"command":"rm -rf build"}}]})"
      "\n"));
  EXPECT_EQ(claude.error, "claude was not permitted to use Bash.");
  EXPECT_EQ(claude.result, "Done.");

  // codex says a sandbox it could not set up only on its standard error.
  auto codex = make_output_decoder(OutputForm::codex_json, false);
  const std::string sandbox =
      "WARNING: proceeding, even though we could not create PATH aliases: Cannot create Codex helper "
      "binaries";
  // The warning comes back without its line break. An ordinary line gives nothing, and neither
  // does the same warning read by claude's decoder, so the text is recognised for codex alone.
  EXPECT_EQ(codex->warning_of(sandbox + "\n"), sandbox);
  EXPECT_EQ(codex->warning_of("- To review requests yourself, run this turn from the TUI.\n"), std::nullopt);
  EXPECT_EQ(make_output_decoder(OutputForm::claude_stream, false)->warning_of(sandbox), std::nullopt);
}

TEST(AgentAdaptersTest, CustomAgentsAreReadByTheirOutputFormat) {
  // The object is spread over two lines, neither of which is complete JSON, so the decoder has to
  // gather lines before it can parse. The result is also given as text, with a line break added.
  Summary json = summary_of(
      decoded(OutputForm::json,
              "{\"result\": \"Done.\",\n \"usage\": {\"input_tokens\": 12, \"output_tokens\": 3}}\n"));
  EXPECT_EQ(json.result, "Done.");
  EXPECT_EQ(json.text, "Done.\n");
  ASSERT_TRUE(json.usage);
  EXPECT_EQ(json.usage->input_tokens, 12);

  Summary ndjson = summary_of(
      decoded(OutputForm::ndjson,
              "{\"type\":\"text\",\"text\":\"Looking.\"}\n"
              "{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"edit\",\"input\":{\"path\":\"a.txt\"}}\n"
              "not json\n"
              "{\"type\":\"error\",\"message\":\"Out of credit\"}\n"));
  // The text event is taken as it is, with no line break added, while the line that is not JSON is
  // kept as text together with its own. The broken line does not stop the error after it from
  // being read.
  EXPECT_EQ(ndjson.text, "Looking.not json\n");
  ASSERT_EQ(ndjson.calls.size(), 1u);
  EXPECT_EQ(ndjson.calls.front().target_path, "a.txt");
  EXPECT_EQ(ndjson.error, "Out of credit");

  // In this form nothing is interpreted: even a line that looks like a result event stays text.
  Summary text = summary_of(decoded(OutputForm::text, "plain line\n{\"type\":\"result\"}\n"));
  EXPECT_EQ(text.text, "plain line\n{\"type\":\"result\"}\n");
  EXPECT_FALSE(text.result);
}

TEST(AgentAdaptersTest, EscapeSequencesAndControlCharactersAreRemoved) {
  struct Case {
    std::string given;
    std::string kept;
  };
  // A colour code ends at its letter, a title or link sequence at the bell character or at ESC and
  // a backslash, and ESC ( takes one more character with it, so "a", ESC, "(Bb" becomes "ab". Tabs
  // and line ends stay because they shape the text. A sequence cut off by the end of the input is
  // dropped, and letters outside ASCII pass through whole.
  const Case cases[] = {
      {"\x1b[1;31mError\x1b[0m: no\n", "Error: no\n"},
      {"\x1b]0;title\x07text", "text"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"a\x1b(Bb\tc\r\n", "ab\tc\r\n"},
      {"bell\x07 and nul", "bell and nul"},
      {"cut at the end \x1b[", "cut at the end "},
      {"ünïcode ✓", "ünïcode ✓"},
  };
  for (const Case& test : cases) EXPECT_EQ(without_escape_sequences(test.given), test.kept);
}

}  // namespace
}  // namespace kestrune::sidecar
