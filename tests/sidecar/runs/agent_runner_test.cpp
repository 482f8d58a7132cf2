// The agent runner against small fixture programs: how runs end, stopping a process group, a stop
// and the time limit where the supervisor no longer answers, the transcript's cap, the argument
// vector a custom agent gets, and the diff and apply of a run.
#include "sidecar/runs/agent_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "sidecar/git/git_folder.h"
#include "sidecar/runs/output_line.h"
#include "sidecar/store/migrations.h"
#include "sidecar/store/schema.h"
#include "sidecar/store/tool_call_repository.h"
#include "sidecar/store/transcript_repository.h"
#include "tests/sidecar/support/command_output.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The shell line goes in front of the given script, and the owner's execute permission lets the
// runner start the file by its path like a real agent binary. Callers pass the body alone,
// starting at its first command.
void write_program(const fs::path& file, std::string_view script) {
  write_file(file, "#!/bin/sh\n" + std::string(script));
  fs::permissions(file, fs::perms::owner_all);
}

// The arguments go to a shell as they stand, so a caller quotes whatever needs it. The folder is
// put in single quotes here and must hold none itself. Name and mail come with the command, so
// commits work on a machine with no git identity configured.
void run_git(const fs::path& folder, const std::string& arguments) {
  std::string command =
      "git -C '" + folder.string() + "' -c user.name=T -c user.email=t@t " + arguments + " >/dev/null 2>&1";
  // A fatal assertion in a helper returns from the helper alone: the failure is recorded with the
  // command's text, and the calling test goes on with its next line.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A repository with one committed file.
void make_repository(const fs::path& folder) {
  fs::create_directories(folder);
  run_git(folder, "init -q -b main");
  write_file(folder / "notes.txt", "1\n2\n3\n4\n5\n6\n");
  run_git(folder, "add -A");
  run_git(folder, "commit -q -m first");
}

// A test adjusts the fields it needs, calls open_runner, registers agents with fixture, and
// follows each run through start, wait and transcript. The database, hub and repository are real;
// the agents are small shell scripts or the demo agent.
class AgentRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(folder_.path() / "runs.db");
    ASSERT_TRUE(opened) << opened.error();
    database_ = std::move(*opened);
    ASSERT_TRUE(apply_migrations(*database_, schema_migrations()));
    changes_ = std::make_unique<OrderedChanges>(*database_, hub_);
    // The goal that start names as the owner's goal, stored before any run can refer to it. The
    // asserted result covers the connection as well as the script.
    ASSERT_TRUE(database_->with_connection([](Connection& connection) {
      return connection.execute_script(
          "INSERT INTO goals (id, title, description, status, pipeline_profile_id, target_branch,"
          " optimization_strategy, auto_model, created_at, updated_at)"
          " VALUES ('goal-1', 'g', 'g', 'running', 'profile-default', 'main', 'auto', 0, 't', 't');");
    }));
    make_repository(repository());
  }

  // Builds the runner from the fields as they stand. The supervisor's path and the tool call cap
  // are copied here, so a test that changes either does so before this call. Called again, it
  // constructs the new runner before the assignment destroys the old one.
  void open_runner(PoolLimits limits = {}) {
    RunnerSettings settings;
    settings.data_folder = folder_.path() / "data";
    settings.demo_agent = KESTRUNE_DEMO_AGENT_EXECUTABLE;
    settings.run_supervisor = supervisor_;
    // Only the system's folders, so that an agent installed in the developer's home is not picked
    // up. Tests that ask for claude expect the demo agent in its place.
    settings.search_path = "/usr/bin:/bin";
    // Agents deaf to SIGTERM appear in several tests, and a short grace keeps those tests quick.
    settings.stop_grace = 200ms;
    // Small enough for a script to pass within a moment. The flood of 5000 lines below then leaves
    // 100 lines and one note, 101 messages.
    settings.transcript_lines = 100;
    settings.tool_calls = tool_calls_;
    // The limits are captured by value, because the parameter is gone once this function returns
    // while the runner keeps the callback.
    settings.limits = [limits] { return limits; };
    // These are read through the fixture whenever the runner asks, not copied here. A test can
    // therefore register agents, disable one or change the sandbox engine after open_runner and
    // have the next start see it. The captured pointer holds as long as the fixture does.
    settings.run_settings = [this] {
      RunSettings run;
      run.time_limit = time_limit_;
      run.custom_agents = agents_;
      run.sandbox_engine = sandbox_engine_;
      return run;
    };
    runner_ = std::make_unique<AgentRunner>(*changes_, std::move(settings));
  }

  // Registers the script as an enabled custom agent and answers its id.
  std::string fixture(std::string_view name, std::string_view script,
                      std::vector<std::string> args_template = {}) {
    // The name serves as file name, id and display name. A second fixture of the same name
    // overwrites the program and adds a second entry to the list, so a test that reuses a name
    // clears agents_ first.
    fs::path program = folder_.path() / "bin" / name;
    write_program(program, script);
    CustomAgent agent;
    agent.id = agent.display_name = std::string(name);
    agent.command = program.string();
    agent.args_template = std::move(args_template);
    // Appended last, so a test can adjust the agent it has just registered through agents_.back(),
    // as those for the output format, the command and the enabled flag do.
    agents_.push_back(std::move(agent));
    return std::string(name);
  }

  // A run's id together with the future its on_end fills. The id is empty when the start was
  // refused, which start has by then reported as a failure.
  struct Ended {
    std::string id;
    std::future<RunEnd> end;
  };
  // Starts a run on the fixture's repository and returns without waiting for it. The promise is
  // shared because the callback outlives this call and a promise cannot be copied. It can be set
  // once, so a second on_end for the same run would throw.
  Ended start(const std::string& adapter, std::string prompt = "do it", std::string role = "implement") {
    auto promise = std::make_shared<std::promise<RunEnd>>();
    RunRequest request;
    request.adapter = adapter;
    request.role = std::move(role);
    request.prompt = std::move(prompt);
    request.folder.repository = repository();
    // The owner's kind, its id and its goal. The goal is what lets runs_of_goal find the run while
    // it is going.
    request.owner = {"task", "task-1", "goal-1", std::nullopt};
    request.on_end = [promise](const RunEnd& end) { promise->set_value(end); };
    auto started = runner_->start(std::move(request));
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    return {started.value_or(""), promise->get_future()};
  }

  // Taking the result empties the future, so this is called once for each run. A run that is not
  // over within 20 seconds is reported by its id.
  RunEnd wait(Ended& run) {
    EXPECT_EQ(run.end.wait_for(20s), std::future_status::ready) << run.id;
    return run.end.get();
  }

  // The messages come oldest first, so back() is the last thing stored. The limit is far above
  // what any test stores, and a read that fails looks like an empty transcript, which the polling
  // loops simply try again.
  std::vector<TranscriptMessage> transcript(const std::string& id) {
    return TranscriptRepository(*database_).latest(id, 100000).value_or(std::vector<TranscriptMessage>{});
  }

  fs::path repository() const { return folder_.path() / "project"; }

  // Declared first and so destroyed last: the database file, the worktrees and the fixture
  // programs lie in it and must outlive the runner and the database.
  TemporaryFolder folder_;
  std::unique_ptr<Database> database_;
  WebSocketHub hub_;
  std::unique_ptr<OrderedChanges> changes_;
  // The runner sees this list through the run settings callback, so additions count from the next
  // start on.
  std::vector<CustomAgent> agents_;
  // Longer than the 20 seconds wait allows, so in a test that leaves it alone a hanging run shows
  // up as a failed wait and not as a time limit. The tests of the limit itself lower it.
  std::chrono::milliseconds time_limit_ = 30s;
  fs::path supervisor_ = KESTRUNE_RUN_SUPERVISOR_EXECUTABLE;
  std::size_t tool_calls_ = 5000;
  std::string sandbox_engine_ = "worktree";
  // Declared last so that it is destroyed first. Its runs' threads use the database, the changes
  // and the callbacks into this fixture, all of which must still be there while the runner waits
  // for them.
  std::unique_ptr<AgentRunner> runner_;
};

// A process that was killed may stay a zombie until whoever adopted it reaps it.
bool process_exists(pid_t pid) {
  // A process that is gone has no such file. The text then stays empty, no state is found in it
  // and the answer is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(stat), {});
  } catch (const std::ios_base::failure&) {
    return false;  // it went while its stat was read
  }
  // The state letter follows the program's name, which stands in parentheses and may itself
  // contain spaces or a parenthesis, so the last ") " is the one that counts. In "42 (sleep) Z 1"
  // it is found at 9 and the state at 11 is Z: a zombie, which counts as gone.
  std::size_t state = text.rfind(") ");
  return state != std::string::npos && text.size() > state + 2 && text[state + 2] != 'Z';
}

// One table for the ways a run can end. After the loop the test looks for the background process
// that the last script left behind in its group.
TEST_F(AgentRunnerTest, RunsEndByTheirExitAndStopsTheirWholeGroup) {
  fs::path grandchild_pid = folder_.path() / "grandchild.pid";
  struct Case {
    const char* name;
    std::string script;
    bool stop;
    bool succeeded;
    // Compared as a prefix. The signal's message may go on after its number, and the empty text of
    // a successful run matches whatever the message is.
    std::string message;
  };
  const Case cases[] = {
      {"exits 0", "echo working\necho done\n", false, true, ""},
      // The agent's own last words say why; its status follows.
      {"exits 3", "echo trying\necho broken >&2\nexit 3\n", false, false,
       "broken\n(The agent exited with status 3.)"},
      {"exits 4 saying why on standard output only", "echo no such model\nexit 4\n", false, false,
       "no such model\n(The agent exited with status 4.)"},
      // Its last three lines that say something, oldest first, without their trailing spaces.
      {"exits 5 after many lines",
       "printf 'one\\ntwo\\n\\n   \\nthree\\nfour  \\n\\nfive\\n\\n' >&2\nexit 5\n", false, false,
       "three\nfour\nfive\n(The agent exited with status 5.)"},
      {"dies by a signal", "kill -SEGV $$\n", false, false, "The agent was ended by signal 11"},
      {"ignores SIGTERM", "trap '' TERM\necho stubborn\nwhile :; do sleep 0.05; done\n", true, false,
       "The run was stopped."},
      {"leaves a grandchild", "sleep 60 &\necho $! > '" + grandchild_pid.string() + "'\necho left\n", false,
       true, ""},
  };
  open_runner();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The row's index makes the agent's name unique. The subtraction works because the loop
    // variable is a reference into the array; with a copy the address would have nothing to do
    // with it.
    Ended run = start(fixture(std::string("agent-") + std::to_string(&test - cases), test.script));
    if (test.stop) {
      // The stop comes once the agent has shown it is up and ignoring SIGTERM.
      for (int tries = 0; tries < 400 && transcript(run.id).empty(); ++tries)
        std::this_thread::sleep_for(5ms);
      // True says that the runner knew the run and took the stop. The script ignores SIGTERM, so
      // the run's end also shows that the stop goes beyond that signal.
      EXPECT_TRUE(runner_->stop(run.id));
    }
    RunEnd end = wait(run);
    EXPECT_EQ(end.succeeded, test.succeeded);
    EXPECT_TRUE(end.message.starts_with(test.message)) << end.message;
    auto stored = transcript(run.id);
    ASSERT_FALSE(stored.empty());
    // A failed run's message closes its transcript, word for word the same as the one handed to
    // on_end, so a reader of either sees the same reason.
    if (!test.succeeded) {
      EXPECT_EQ(stored.back().content, end.message);
    }
    // By the time on_end has been called the run no longer counts among its goal's runs.
    EXPECT_TRUE(runner_->runs_of_goal("goal-1").empty());
  }
  // The grandchild went with its group when the agent ended.
  std::ifstream pid_file(grandchild_pid);
  // Stays 0 when the file is missing or holds no number, and the assertion below then stops the
  // test before it asks about process 0.
  pid_t grandchild = 0;
  pid_file >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The kernel needs a moment to finish a killed process, so this looks again for up to a second,
  // 200 times 5 ms.
  for (int tries = 0; tries < 200 && process_exists(grandchild); ++tries) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(process_exists(grandchild));
}

TEST_F(AgentRunnerTest, OutputIsStoredLineByLineAndCappedWithANote) {
  // The live stream carries all of it, past the transcript's cap too, in order, and many lines to
  // an event.
  struct Streamed {
    // The listener may be called on a run's thread while the test's own thread reads the maps, so
    // both take this lock.
    std::mutex mutex;
    std::map<std::string, std::string> text;
    std::map<std::string, std::size_t> events;
  };
  auto streamed = std::make_shared<Streamed>();
  // The listener stays in the hub, a member of the fixture that outlives the test's body. It
  // therefore holds the collected text by shared pointer and not by reference to a local.
  hub_.add_listener([streamed](const nlohmann::json& event) {
    if (event.value("type", "") != "agent:stdout") return;
    std::lock_guard lock(streamed->mutex);
    // Pieces are joined in the order they arrive, so the comparison further down catches an event
    // that is lost, repeated or out of place.
    streamed->text[event["runId"]] += event["data"].get<std::string>();
    ++streamed->events[event["runId"]];
  });
  open_runner();
  // The last output ends without a line feed. It must be stored as it is when the stream closes,
  // neither dropped nor given a line feed.
  Ended small = start(fixture("lines", "echo out one\necho err one >&2\nprintf 'no line feed'\n"));
  ASSERT_TRUE(wait(small).succeeded);
  auto stored = transcript(small.id);
  // Each stream keeps its order; the two pipes have none between them.
  std::map<std::string, std::vector<std::string>> seen;
  // Grouped by role: agent is standard output, system is standard error. Comparing each group by
  // itself leaves out the order between the two pipes.
  for (const TranscriptMessage& message : stored) seen[message.role].push_back(message.content);
  EXPECT_EQ(seen, (std::map<std::string, std::vector<std::string>>{{"agent", {"out one\n", "no line feed"}},
                                                                   {"system", {"err one\n"}}}));

  // A line longer than the longest kept whole is stored in pieces, and the next line after it.
  Ended endless = start(fixture("endless", "head -c 150000 /dev/zero | tr '\\0' x\nprintf '\\nend\\n'\n"));
  ASSERT_TRUE(wait(endless).succeeded);
  stored = transcript(endless.id);
  // At least two pieces of the long line and then the short one.
  ASSERT_GE(stored.size(), 3u);
  std::string pieces;
  for (std::size_t at = 0; at + 1 < stored.size(); ++at) {
    EXPECT_EQ(stored[at].role, "agent");
    // A piece may run past the longest line by what one more read brings, but it stays below twice
    // that length.
    EXPECT_LE(stored[at].content.size(), 2 * longest_line);
    pieces += stored[at].content;
  }
  // Joined again, the pieces give the 150000 characters and the single line feed that ended them:
  // cutting the line adds nothing and loses nothing.
  EXPECT_EQ(pieces, std::string(150000, 'x') + "\n");
  EXPECT_EQ(stored.back().content, "end\n");

  // Fifty times the transcript's cap, and enough output for many lines to share an event.
  constexpr int lines = 5000;
  Ended flood = start(fixture(
      "flood", "i=0\nwhile [ $i -lt " + std::to_string(lines) + " ]; do echo line $i; i=$((i+1)); done\n"));
  ASSERT_TRUE(wait(flood).succeeded);
  stored = transcript(flood.id);
  ASSERT_EQ(stored.size(), 101u);
  EXPECT_EQ(stored[99].content, "line 99\n");
  EXPECT_TRUE(stored.back().content.starts_with("The transcript stops here")) << stored.back().content;
  std::string printed;
  for (int line = 0; line < lines; ++line) printed += "line " + std::to_string(line) + "\n";
  std::lock_guard lock(streamed->mutex);
  EXPECT_EQ(streamed->text[flood.id], printed);
  // Fewer than 500 events for 5000 lines, ten lines or more to an event on average. An event for
  // each line would flood the clients that listen.
  EXPECT_LT(streamed->events[flood.id], static_cast<std::size_t>(lines / 10));
  // The line written to standard error is missing here, because the listener keeps only the events
  // of standard output.
  EXPECT_EQ(streamed->text[small.id], "out one\nno line feed");
}

TEST_F(AgentRunnerTest, TheDemoAgentPrintsTheProgressLinesItIsAskedForBeforeItsWork) {
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 1);
  ::setenv("KESTRUNE_DEMO_AGENT_LINES", "3", 1);
  open_runner();
  // No claude on this search path: the demo agent runs in its place.
  Ended run = start("claude", "check it", "verify");
  // Kept in a variable so that the line count leaves the environment before the assertion can
  // return. Otherwise a failure here would change what the demo agent prints in later tests of the
  // same process.
  const bool succeeded = wait(run).succeeded;
  ::unsetenv("KESTRUNE_DEMO_AGENT_LINES");
  ASSERT_TRUE(succeeded);
  std::vector<std::string> output;
  for (const TranscriptMessage& message : transcript(run.id))
    if (message.role == "agent") output.push_back(message.content);
  // Three progress lines, numbered from 1, then the two lines of a check. The whole list is
  // compared, so a progress line among or after the work would fail.
  EXPECT_EQ(output,
            (std::vector<std::string>{"Working (1 of 3).\n", "Working (2 of 3).\n", "Working (3 of 3).\n",
                                      "Checking the approved work for: check it\n", "All checks passed.\n"}));
}

// The learning panel reads a section as the text after its bold heading, up to a line break
// followed by another bold heading or a "##" heading.
std::string learning_section(const std::string& output, const std::string& heading) {
  // The heading is looked for with its asterisks, so the same words in running text are not taken
  // for it. A heading that is missing gives an empty section.
  std::size_t at = output.find("**" + heading + "**");
  if (at == std::string::npos) return {};
  // The 4 is for the two pairs of asterisks. For "**Approach**" at 0 the search starts at 8 + 4 =
  // 12, just past the heading, and skips a colon, spaces and line feeds before the text.
  std::size_t start = output.find_first_not_of(": \n", at + heading.size() + 4);
  std::size_t end = start;
  // Goes from line feed to line feed until one is followed by a heading; a blank line or an
  // ordinary one stays in the section. A line feed at the very end of the output is fine, since
  // comparing from a position equal to the length compares an empty text.
  while ((end = output.find('\n', end)) != std::string::npos) {
    if (output.compare(end + 1, 2, "**") == 0 || output.compare(end + 1, 2, "##") == 0) break;
    ++end;
  }
  // Without a following heading the section runs to the end of the output.
  std::string text = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST_F(AgentRunnerTest, TheDemoAgentWritesTheLearningSectionsOfAMissionOnlyWhenAskedTo) {
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 1);
  open_runner();
  // Runs one mission to its end and joins what the agent said on standard output. The runner's own
  // notes have another role and stay out.
  auto output_of = [&](const std::string& prompt) {
    Ended run = start("claude", prompt, "mission");
    EXPECT_TRUE(wait(run).succeeded);
    std::string output;
    for (const TranscriptMessage& message : transcript(run.id))
      if (message.role == "agent") output += message.content;
    return output;
  };
  // The prompt's last sentence is what asks for the learning sections. The second prompt below has
  // the same request without it.
  std::string asked = output_of("Request:\nTidy the build\n\nExplain What You Are Building as you go.");
  EXPECT_EQ(learning_section(asked, "What You Are Building"), "An answer to: Tidy the build");
  EXPECT_EQ(learning_section(asked, "Approach"), "Read the request, look at the folder, then answer.");
  EXPECT_EQ(learning_section(asked, "What Changed"), "Nothing: the run was read-only.");
  // The ordinary report is still there beside the learning sections: they are added to it and do
  // not replace it.
  EXPECT_NE(asked.find("## Key findings\n\n- The request was: Tidy the build"), std::string::npos);
  EXPECT_NE(asked.find("1. Read the request."), std::string::npos);

  // No bold text at all, so the panel would find no section, while the key findings stay.
  std::string plain = output_of("Request:\nTidy the build\n");
  EXPECT_EQ(plain.find("**"), std::string::npos);
  EXPECT_NE(plain.find("## Key findings"), std::string::npos);
}

// The tool calls of a run, oldest first.
std::vector<ToolCallRecord> tool_calls_of(Database& database, const std::string& run_id) {
  // Far more than any test records, so one read brings the calls of every run in this database,
  // newest first.
  auto recent = ToolCallRepository(database).recent(1000);
  EXPECT_TRUE(recent) << recent.error();
  std::vector<ToolCallRecord> calls;
  // Putting each match at the front turns newest first into oldest first. A read that failed has
  // been reported above and gives no calls.
  for (const ToolCallRecord& call : recent.value_or(std::vector<ToolCallRecord>{}))
    if (call.run_id == run_id) calls.insert(calls.begin(), call);
  return calls;
}

// Follows reported events from the agent's output into the stored calls. The script reports three:
// one as an event of its own and two inside a single assistant message. A later event brings
// results for the first and the third.
TEST_F(AgentRunnerTest, TheToolUsesAnAgentReportsAreRecordedWithScopeDestructiveMatchAndResult) {
  open_runner();
  // Events as JSON lines on standard output; the same on standard error, and a plain line, are no
  // report.
  std::string script =
      "cat <<'EOF'\n"
      R"({"type":"tool_use","id":"t1","name":"Write","input":{"file_path":"src/cart.ts","content":"x"}})"
      "\n"
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t2","name":"Read","input":{"file_path":"/etc/hosts"}},)"
      R"({"type":"tool_use","id":"t3","name":"Bash","input":{"command":"git push --force origin main"}}]}})"
      "\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1"},{"type":"tool_result","tool_use_id":"t3","is_error":true}]}})"
      "\n"
      "Wrote src/cart.ts.\n"
      "EOF\n"
      R"(echo '{"type":"tool_use","name":"Read","input":{}}' >&2)"
      "\n";
  Ended run = start(fixture("reporter", script));
  ASSERT_TRUE(wait(run).succeeded);

  auto calls = tool_calls_of(*database_, run.id);
  // A fourth call would mean that the event on standard error had been read as a report.
  ASSERT_EQ(calls.size(), 3u);
  struct Expected {
    std::string tool, scope, status;
    std::optional<std::string> target, destructive, summary;
  };
  // The relative path lies in the worktree and /etc/hosts outside it; the command names no path,
  // so its scope stays unchecked. The statuses follow the results: t1 has one without an error, t3
  // one marked as an error, and t2 none at all, so it stays "called".
  const Expected expected[] = {
      {"Write", "in_scope", "success", "src/cart.ts", std::nullopt, "file_path=src/cart.ts, content=x"},
      {"Read", "out_of_scope", "called", "/etc/hosts", std::nullopt, "file_path=/etc/hosts"},
      {"Bash", "unchecked", "error", std::nullopt, "force_push", "git push --force origin main"},
  };
  for (std::size_t index = 0; index < calls.size(); ++index) {
    SCOPED_TRACE(expected[index].tool);
    // The agent's id, since a custom agent runs under its own name and nothing stood in for it.
    EXPECT_EQ(calls[index].adapter, "reporter");
    EXPECT_EQ(calls[index].tool_name, expected[index].tool);
    EXPECT_EQ(calls[index].scope_status, expected[index].scope);
    EXPECT_EQ(calls[index].status, expected[index].status);
    EXPECT_EQ(calls[index].target_path, expected[index].target);
    EXPECT_EQ(calls[index].destructive_match, expected[index].destructive);
    EXPECT_EQ(calls[index].args_summary, expected[index].summary);
  }
}

// Here the agent's output is a stream of events and not plain text. The text, the result, the
// usage and the errors each go to their own place, and the raw lines do not reach the transcript.
TEST_F(AgentRunnerTest, AnAgentThatReportsItsEventsIsReadForTextUsageResultAndError) {
  struct Case {
    const char* name;
    std::string script;
    bool succeeded;
    std::optional<std::string> result;
    std::string message;
    RunTokens tokens;
    std::vector<std::string> transcript;
    std::vector<std::string> warnings;  // what the tool said went wrong, each once
  };
  // The scripts print with '%s\n' so that the shell leaves the escapes inside the JSON alone. In
  // the first row two text events, "Half" behind a colour code and " a line" with its line feed,
  // become one stored line without the code.
  const Case cases[] = {
      {"answers",
       "printf '%s\\n' '{\"type\":\"text\",\"text\":\"\\u001b[1mHalf\"}'\n"
       "printf '%s\\n' '{\"type\":\"text\",\"text\":\" a line\\n\"}'\n"
       "printf '%s\\n' '{\"type\":\"status\",\"busy\":true}'\n"
       "printf '%s\\n' '{\"type\":\"result\",\"result\":\"The "
       "answer.\",\"usage\":{\"input_tokens\":21,\"output_tokens\":4,\"cache_read_input_tokens\":8,"
       "\"cache_creation_input_tokens\":2,\"cost_usd\":0.5}}'\n",
       true,
       "The answer.",
       "",
       {{21, 4, 8, 2, 0.5}, true},
       // Known events are read; an unknown one is the tool's bookkeeping, which no one reads.
       {"Half a line\n"},
       {}},
      {"reaches no model",
       "printf '%s\\n' '{\"type\":\"error\",\"message\":\"Not logged in\"}'\necho 'a trace line' >&2\nexit "
       "1\n",
       false,
       std::nullopt,
       "Not logged in\n(The agent exited with status 1.)",
       {},
       {"Not logged in", "a trace line\n", "Not logged in\n(The agent exited with status 1.)"},
       {"Not logged in"}},
      {"answers after a refusal",
       "printf '%s\\n' '{\"type\":\"error\",\"message\":\"Not allowed to write\"}'\n"
       "printf '%s\\n' '{\"type\":\"error\",\"message\":\"Not allowed to write\"}'\n"
       "printf '%s\\n' '{\"type\":\"result\",\"result\":\"Wrote it.\"}'\n",
       true,
       "Wrote it.",
       "",
       {{2, 0}},  // estimated from the prompt, with no usage reported
       {"Not allowed to write", "Not allowed to write"},
       {"Not allowed to write"}},
  };
  open_runner();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fixture(std::string("ndjson-") + std::to_string(&test - cases), test.script);
    // The format is set on the entry just registered, before the start below reads the agents.
    // Without it the events would be taken for plain output.
    agents_.back().output_format = "ndjson";
    // The token counts are passed to prepare_end and not to on_end, so this test builds its own
    // request instead of using start.
    auto ended = std::make_shared<std::promise<std::pair<RunEnd, RunTokens>>>();
    RunRequest request;
    request.adapter = agents_.back().id;
    request.role = "implement";
    request.prompt = "do it";
    request.folder.repository = repository();
    request.owner = {"task", "task-1", "goal-1", std::nullopt};
    // The end can still be changed at this point; the test only copies it together with the
    // tokens.
    request.prepare_end = [ended](RunEnd& end, const RunTokens& tokens) { ended->set_value({end, tokens}); };
    auto started = runner_->start(std::move(request));
    ASSERT_TRUE(started) << started.error().message;
    auto future = ended->get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    auto [end, tokens] = future.get();
    EXPECT_EQ(end.succeeded, test.succeeded);
    EXPECT_EQ(end.result, test.result);
    EXPECT_EQ(end.message, test.message);
    // The last row reports the same refusal twice. Its transcript keeps both and the warnings name
    // it once, and the run still succeeds because a result followed.
    EXPECT_EQ(end.warnings, test.warnings);
    EXPECT_EQ(tokens.tokens_in, test.tokens.tokens_in);
    EXPECT_EQ(tokens.tokens_out, test.tokens.tokens_out);
    EXPECT_EQ(tokens.cache_read, test.tokens.cache_read);
    EXPECT_EQ(tokens.cache_write, test.tokens.cache_write);
    EXPECT_EQ(tokens.cost_usd, test.tokens.cost_usd);
    // Tells usage the agent stated from an estimate. In the last row the prompt "do it" counts as
    // 2 tokens in, and the flag stays false.
    EXPECT_EQ(tokens.reported, test.tokens.reported);
    std::vector<std::string> stored;
    // prepare_end comes before the last messages are sure to be stored, so the transcript is read
    // again for up to two seconds, until it has as many messages as expected.
    for (int tries = 0; tries < 400 && stored.size() < test.transcript.size(); ++tries) {
      stored.clear();
      for (const TranscriptMessage& line : transcript(*started)) stored.push_back(line.content);
      std::this_thread::sleep_for(5ms);
    }
    // Standard output and standard error arrive by separate pipes, so both sides are sorted and
    // only the contents are compared.
    std::ranges::sort(stored);
    std::vector<std::string> expected = test.transcript;
    std::ranges::sort(expected);
    EXPECT_EQ(stored, expected);
  }
}

TEST_F(AgentRunnerTest, ToolCallsAreKeptUpToTheirCapThenOnlyCounted) {
  // Set before open_runner, which copies the cap into the runner's settings.
  tool_calls_ = 40;
  open_runner();
  Ended run =
      start(fixture("caller",
                    "i=0\nwhile [ $i -lt 300 ]; do\n"
                    R"(  echo '{"type":"tool_use","id":"t'$i'","name":"Read","input":{"file_path":"a.txt"}}')"
                    "\n  i=$((i+1))\ndone\n"));
  ASSERT_TRUE(wait(run).succeeded);
  // The first 40 of the 300 are stored. The remaining 260 appear only as a number in the closing
  // note.
  EXPECT_EQ(tool_calls_of(*database_, run.id).size(), 40u);
  std::vector<std::string> notes;
  for (const TranscriptMessage& message : transcript(run.id))
    if (message.role == "system") notes.push_back(message.content);
  // Three notes in this order. The middle one is compared with itself, so only its presence
  // counts; were it missing, the lists would differ in length. The closing count comes after it
  // and is thus stored although the transcript is full.
  EXPECT_EQ(notes,
            (std::vector<std::string>{
                "Tool calls stop being kept here: a run keeps at most 40, and later ones are only counted.",
                notes.size() > 1 ? notes[1] : "",  // the transcript's own cap
                "260 more tool calls were made and counted, but not kept."}));
}

// The demo agent prints plain lines instead of events, and its edit still becomes a tool call. The
// other runs show when a line of that kind counts and when it does not.
TEST_F(AgentRunnerTest, TheDemoAgentsEditIsRecordedAsAToolCallInsideItsWorktree) {
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 1);
  open_runner();
  Ended edit = start("claude", "Add a cart", "implement");
  ASSERT_TRUE(wait(edit).succeeded);
  auto calls = tool_calls_of(*database_, edit.id);
  ASSERT_EQ(calls.size(), 1u);
  // The demo agent stood in for claude, which is not installed here: the work is recorded as its own.
  EXPECT_EQ(calls[0].adapter, "demo");
  auto recorded = database_->with_connection(
      [&](Connection& connection) { return find_runner_run(connection, edit.id); });
  // Two checks in one: that the read worked, and that it found a row for the run.
  ASSERT_TRUE(recorded && *recorded);
  EXPECT_EQ((*recorded)->adapter, "demo");
  // The user asked for claude, so the transcript has to say that something else did the work.
  EXPECT_TRUE(std::ranges::any_of(transcript(edit.id), [](const TranscriptMessage& message) {
    return message.content.find("in place of claude") != std::string::npos;
  }));
  EXPECT_EQ(calls[0].tool_name, "write");
  // The path is stored relative to the worktree, which is also why it counts as in scope.
  EXPECT_EQ(calls[0].target_path, "kestrune-demo-change.md");
  EXPECT_EQ(calls[0].scope_status, "in_scope");
  EXPECT_EQ(calls[0].status, "success");

  // A mission that may write reports its edit as a step; its learning notes are no second call. A
  // check changes nothing and reports none.
  Ended mission =
      start("claude", "Request:\nTidy\n\nYou may change files. Explain What You Are Building.", "mission");
  ASSERT_TRUE(wait(mission).succeeded);
  // The prompt asks for the learning notes as well, so a line of theirs taken for a report would
  // make this two.
  EXPECT_EQ(tool_calls_of(*database_, mission.id).size(), 1u);
  Ended check = start("claude", "check it", "verify");
  ASSERT_TRUE(wait(check).succeeded);
  EXPECT_TRUE(tool_calls_of(*database_, check.id).empty());

  // Only the demo agent's line counts as its report: another agent printing it reported nothing.
  Ended mimic = start(fixture("mimic", "echo 'Wrote kestrune-demo-change.md.'\n"));
  // The script prints a line like the demo agent's own. The run succeeds, so the missing call
  // comes from who printed the line and not from a failed run.
  ASSERT_TRUE(wait(mimic).succeeded);
  EXPECT_TRUE(tool_calls_of(*database_, mimic.id).empty());
}

// The prompt reaches the program as data. A shell anywhere on the way would expand it, split it or
// run the parts that look like commands.
TEST_F(AgentRunnerTest, ACustomAgentGetsThePromptAsOneUnchangedArgument) {
  fs::path witness = folder_.path() / "pwned";
  // Begins with a dash and holds a substitution, a separator, backquotes, both kinds of quotes, a
  // pipe and an ampersand. Either touch would leave the witness file.
  const std::string prompt =
      "-x $(touch " + witness.string() + "); touch " + witness.string() + " `id` 'q' \"dq\" | &";
  // The first marker sits inside a longer argument, so the replacement must keep the text before
  // it. The request names no model, and the argument that is only the model's marker is left out
  // rather than passed empty.
  std::vector<std::string> args = {"--message={{prompt}}", "{{model}}", "--yes"};
  open_runner();
  Ended run =
      start(fixture("echo-args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n", args), prompt);
  ASSERT_TRUE(wait(run).succeeded);
  std::vector<std::string> lines;
  for (const TranscriptMessage& message : transcript(run.id)) lines.push_back(message.content);
  // Two arguments, each in its own brackets: the prompt was neither split nor changed, and nothing
  // stands where the model would be.
  EXPECT_EQ(lines, (std::vector<std::string>{"[--message=" + prompt + "]\n", "[--yes]\n"}));
  EXPECT_FALSE(fs::exists(witness));
}

// The script first prints its arguments and then copies its standard input, so the transcript
// shows by which of the two ways the prompt came.
TEST_F(AgentRunnerTest, ACustomAgentWhoseTemplateHasNoPromptMarkerReadsThePromptOnStandardInput) {
  const std::string prompt = "Build it\nwith a second line";
  open_runner();
  Ended run = start(
      fixture("stdin-agent", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\ncat\n", {"--yes"}), prompt);
  ASSERT_TRUE(wait(run).succeeded);
  std::string said;
  for (const TranscriptMessage& message : transcript(run.id)) said += message.content;
  // The prompt follows the one argument of the template exactly, with no line feed added at its
  // end. The copy finishing at all shows that the input is closed after the prompt.
  EXPECT_EQ(said, "[--yes]\n" + prompt);
}

TEST_F(AgentRunnerTest, TheDemoAgentTakesAPromptLongerThanTheKernelLetsOneArgumentBe) {
  // A long chat's conversation: on a command line it could not even start.
  const std::string prompt = "User: " + std::string(200 * 1024, 'x') + "\nUser: the last line\n";
  open_runner();
  // Linux allows a single argument 128 KiB with the usual page size, and this prompt is over 200
  // KiB. It also ends with a second message, so an answer to that one shows that the text arrived
  // whole.
  Ended run = start("demo", prompt, "chat");
  RunEnd end = wait(run);
  ASSERT_TRUE(end.succeeded) << end.message;
  std::string said;
  for (const TranscriptMessage& message : transcript(run.id)) said += message.content;
  // Only the start of the output is printed on failure, since it may hold the whole long prompt.
  EXPECT_NE(said.find("You said: the last line"), std::string::npos) << said.substr(0, 500);
}

TEST_F(AgentRunnerTest, TheProjectsIndustryTemplateAddsItsGuardrailsToThePrompt) {
  // The project's directory is the repository the run works in. That is the link between a run and
  // its template, as the request itself names no project.
  ASSERT_TRUE(database_->with_connection([&](Connection& connection) {
    return connection.execute_script(
        "INSERT INTO projects (id, name, directory, industry_template, created_at) VALUES ('project-1', 'p', "
        "'" +
        repository().string() + "', 'industry:gdpr', '2025-01-01T00:00:00.000Z');");
  }));
  open_runner();
  // The template passes the prompt as the only argument and the script prints it back without a
  // line feed, so the transcript shows the prompt as the agent received it.
  Ended echo = start(fixture("echo-prompt", "printf '%s' \"$1\"\n", {"{{prompt}}"}), "Build it");
  ASSERT_TRUE(wait(echo).succeeded);
  std::string said;
  for (const TranscriptMessage& message : transcript(echo.id)) said += message.content;
  // The task comes first and unchanged, then a blank line and the guardrails.
  EXPECT_TRUE(said.starts_with("Build it\n\nCompliance guardrails (GDPR):\nAlways: collect only")) << said;
}

TEST_F(AgentRunnerTest, ActiveCorrectionsForTheAdapterAndForAllAdaptersAreAddedToThePromptAndCounted) {
  // One correction for all adapters, one each for claude and codex, and one that is switched off.
  // Each should reach a different set of the two runs below.
  ASSERT_TRUE(database_->with_connection([](Connection& connection) {
    return connection.execute_script(
        "INSERT INTO corrections (id, instruction, adapter, active, created_at) VALUES"
        " ('c-all', 'Keep functions short', NULL, 1, '2025-01-01T00:00:00.000Z'),"
        " ('c-claude', 'Write tests first', 'claude', 1, '2025-01-02T00:00:00.000Z'),"
        " ('c-codex', 'Use tabs', 'codex', 1, '2025-01-03T00:00:00.000Z'),"
        " ('c-off', 'Never mind', NULL, 0, '2025-01-04T00:00:00.000Z');");
  }));
  open_runner();
  // The demo agent does the work here, yet the correction for claude is counted below: corrections
  // go by the adapter that was asked for, not by the one that stood in.
  Ended claude = start("claude");
  ASSERT_TRUE(wait(claude).succeeded);
  Ended echo = start(fixture("echo-prompt", "printf '%s' \"$1\"\n", {"{{prompt}}"}), "Build it");
  ASSERT_TRUE(wait(echo).succeeded);

  std::string said;
  for (const TranscriptMessage& message : transcript(echo.id)) said += message.content;
  // Compared as a whole, so a correction for another adapter or the inactive one would show at
  // once.
  EXPECT_EQ(said, "Build it\n\nCorrections from earlier reviews; follow them:\n- Keep functions short");

  std::map<std::string, std::int64_t> exposures;
  ASSERT_TRUE(database_->with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare("SELECT id, exposure_count FROM corrections");
    if (!statement) return failure(statement.error());
    // Each step gives an error, a row or the end. The end is the successful way out, and a failed
    // read is passed on for the assertion around it.
    for (;;) {
      auto row = statement->step();
      if (!row) return failure(row.error());
      if (!*row) return {};
      exposures[statement->text(0)] = statement->integer(1);
    }
  }));
  // The general correction went into both runs and the one for claude into the first. Those that
  // were not used stay at 0.
  EXPECT_EQ(exposures, (std::map<std::string, std::int64_t>{
                           {"c-all", 2}, {"c-claude", 1}, {"c-codex", 0}, {"c-off", 0}}));
}

// Each start must be refused at once with a code the caller can act on, and not become a run that
// fails later.
TEST_F(AgentRunnerTest, RefusesAFolderThatIsNoRepositoryAndAgentsThatCannotRun) {
  open_runner();
  fixture("wsl-agent", "exit 0\n");
  // Replaces the path of the script just written, so what is tested is a command that names a WSL
  // distribution and not a missing file.
  agents_.back().command = "wsl:Ubuntu:/usr/bin/tool";
  fixture("switched-off", "exit 0\n");
  agents_.back().enabled = false;
  fs::path plain = folder_.path() / "plain";
  fs::create_directories(plain);
  struct Case {
    std::string adapter;
    fs::path folder;
    std::string code;
  };
  // In the first row the agent could run, as the demo agent would stand in for it, so the folder
  // alone is the reason. In the others the folder is good and the agent is the reason.
  const Case cases[] = {
      {"claude", plain, "NOT_A_REPOSITORY"},
      {"wsl-agent", repository(), "AGENT_UNAVAILABLE"},
      {"switched-off", repository(), "AGENT_UNAVAILABLE"},
      {"nobody", repository(), "AGENT_UNAVAILABLE"},
  };
  for (const Case& test : cases) {
    RunRequest request;
    request.adapter = test.adapter;
    request.role = "implement";
    request.prompt = "p";
    request.folder.repository = test.folder;
    request.owner = {"task", "t", std::nullopt, std::nullopt};
    auto started = runner_->start(std::move(request));
    ASSERT_FALSE(started) << test.adapter;
    // The same status for all rows; only the code tells them apart.
    EXPECT_EQ(started.error().status, 409);
    EXPECT_EQ(started.error().code, test.code) << started.error().message;
  }
}

TEST_F(AgentRunnerTest, RefusesRunsWithLessIsolationThanChosenAndRunsOnRemoteHosts) {
  open_runner();
  struct Case {
    std::string engine;
    bool remote;
    std::string code;
    std::string named;
  };
  const Case cases[] = {
      {"docker", false, "SANDBOX_ENGINE_UNAVAILABLE", "\"docker\""},
      {"qemu", false, "SANDBOX_ENGINE_UNAVAILABLE", "\"qemu\""},
      // A runner that reaches no remote hosts.
      {"worktree", true, "REMOTE_RUNS_UNAVAILABLE", "Runs on remote hosts are not available"},
  };
  for (const Case& test : cases) {
    // Changed after open_runner on purpose: the engine is read anew for each start.
    sandbox_engine_ = test.engine;
    RunRequest request;
    request.adapter = "claude";
    request.role = "implement";
    request.prompt = "p";
    // The remote row's folder does not exist on this machine. The refusal must name the missing
    // remote support and not complain about that path.
    request.folder.repository = test.remote ? fs::path("/srv/on-the-host") : repository();
    if (test.remote) request.folder.remote_host_id = "host-1";
    request.owner = {"task", "t", std::nullopt, std::nullopt};
    auto started = runner_->start(std::move(request));
    ASSERT_FALSE(started) << test.engine;
    // An engine that is not available is refused by name. Falling back to a plain worktree would
    // give the run less isolation than was chosen.
    EXPECT_EQ(started.error().code, test.code);
    EXPECT_NE(started.error().message.find(test.named), std::string::npos) << started.error().message;
  }
  // The refusals come before anything is written: no start has left a folder for its run.
  EXPECT_FALSE(fs::exists(folder_.path() / "data" / "runs"));
}

TEST_F(AgentRunnerTest, ThePoolHoldsRunsBeyondItsLimitsUntilASlotFrees) {
  // Room for one run, so the second has to wait whichever of the two limits applies to it.
  open_runner({1, 1});
  std::string sleeper = fixture("sleeper", "while :; do sleep 0.05; done\n");
  Ended first = start(sleeper);
  // A start beyond the limits is no error. It returns an id as usual, and the run waits in the
  // queue.
  Ended second = start(sleeper);
  // Read without waiting: active or queued is settled by the time start returns.
  PoolCounts counts = runner_->counts();
  EXPECT_EQ(counts.active, 1);
  EXPECT_EQ(counts.queued, 1);
  runner_->stop(first.id);
  wait(first);
  // The second run takes the slot shortly after the first one's end is reported, so this looks
  // again for up to two seconds.
  for (int tries = 0; tries < 400 && runner_->counts().active == 0; ++tries) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(runner_->counts().active, 1);
  EXPECT_EQ(runner_->counts().queued, 0);
  runner_->stop(second.id);
  // The run that waited can be stopped like any other once it has its slot.
  EXPECT_EQ(wait(second).message, "The run was stopped.");
}

TEST_F(AgentRunnerTest, ARunLongerThanItsTimeLimitIsStoppedWithAllItStarted) {
  // Long enough for the agent to start what it leaves: a session of its own deaf to SIGTERM and
  // a double-forked daemon.
  time_limit_ = 1s;
  open_runner();
  fs::path pids = folder_.path() / "left.pids";
  // The first process leaves the group through setsid and ignores SIGTERM, which stays ignored
  // across exec. The second is orphaned when the shell that started it ends. A signal to the
  // agent's group alone would miss the first, so the runner has to find it in another way.
  Ended run = start(fixture("slow", "setsid sh -c 'trap \"\" TERM; echo $$ >> " + pids.string() +
                                        "; exec sleep 600' &\n"
                                        "sh -c 'sleep 600 & echo $! >> " +
                                        pids.string() +
                                        "'\n"
                                        "while :; do sleep 0.05; done\n"));
  RunEnd end = wait(run);
  EXPECT_FALSE(end.succeeded);
  EXPECT_EQ(end.message, "The run took longer than its time limit and was stopped.");
  std::ifstream pid_file(pids);
  std::vector<pid_t> left;
  for (pid_t pid = 0; pid_file >> pid;) left.push_back(pid);
  // Both must have written their numbers before the limit struck; otherwise the check below would
  // pass without having looked at them.
  ASSERT_EQ(left.size(), 2u);
  // Checked once, without trying again: what the run left must be gone when its end is reported.
  for (pid_t pid : left) EXPECT_FALSE(process_exists(pid)) << pid;
}

TEST_F(AgentRunnerTest, AStopAndTheTimeLimitEndARunWhoseSupervisorNoLongerAnswers) {
  // The real supervisor, started in a process group of its own below the process the server
  // started, so the server's SIGCONT does not reach it: once its agent has stopped it, it stays so.
  supervisor_ = folder_.path() / "bin" / "deaf-supervisor";
  // Written with write_file because it needs perl's first line instead of the shell's. The outer
  // process waits for the inner one, which moves to a group of its own and becomes the real
  // supervisor with the same arguments.
  write_file(supervisor_,
             "#!/usr/bin/perl\nmy $child = fork;\nif ($child) { waitpid($child, 0); exit 1 }\n"
             "setpgrp(0, 0);\nexec '" KESTRUNE_RUN_SUPERVISOR_EXECUTABLE "', @ARGV;\n");
  fs::permissions(supervisor_, fs::perms::owner_all);
  // Serves both rows: the second waits for it, and the first asks for its stop before it has
  // passed.
  time_limit_ = 2s;
  open_runner();
  struct Case {
    const char* name;
    bool stop;
    std::string message;
  };
  const Case cases[] = {
      {"stopped", true, "The run was stopped."},
      {"past its time limit", false, "The run took longer than its time limit and was stopped."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A file for each row, so the numbers of the first row's processes are not read as the
    // second's.
    fs::path pids = folder_.path() / (std::string("left-") + std::to_string(&test - cases) + ".pids");
    // Its supervisor, what it leaves (a session of its own with a clean environment, and a
    // double-forked daemon) and itself, in that file; then it stops its supervisor.
    const std::string file = pids.string();
    // The agent's parent is the supervisor, so $PPID names the process to stop. The numbers are
    // written before the signal is sent, and the line "stopped it" comes after it. The agent then
    // ignores SIGTERM, so neither it nor its supervisor ends by being asked.
    const std::string script =
        "echo $PPID >> " + file + "\n" + "setsid env -i sh -c 'echo $$ >> " + file + "; exec sleep 600' &\n" +
        "sh -c 'sleep 600 & echo $! >> " + file + "'\n" + "echo $$ >> " + file + "\n" +
        "kill -STOP $PPID\necho stopped it\ntrap '' TERM\nwhile :; do sleep 0.05; done\n";
    Ended run = start(fixture(std::string("stopper-") + std::to_string(&test - cases), script));
    std::vector<pid_t> left;
    // The processes write their numbers in no fixed order, so the file is read from the start each
    // time until all four are there, for up to 20 seconds.
    for (int tries = 0; tries < 4000 && left.size() < 4; ++tries) {
      std::this_thread::sleep_for(5ms);
      std::ifstream pid_file(pids);
      left.clear();
      for (pid_t pid = 0; pid_file >> pid;) left.push_back(pid);
    }
    ASSERT_EQ(left.size(), 4u);
    if (test.stop) {
      // The first line in the transcript is printed after the supervisor was stopped. Waiting for
      // it makes sure that the stop below meets a supervisor that no longer answers.
      for (int tries = 0; tries < 4000 && transcript(run.id).empty(); ++tries)
        std::this_thread::sleep_for(5ms);
      EXPECT_TRUE(runner_->stop(run.id));
    }
    RunEnd end = wait(run);
    EXPECT_FALSE(end.succeeded);
    EXPECT_EQ(end.message, test.message);
    // The supervisor is among the four, so even a stopped one must not be left behind.
    for (pid_t pid : left) EXPECT_FALSE(process_exists(pid)) << pid;
  }
}

TEST_F(AgentRunnerTest, TheDiffNamesEveryChangeAndApplyMergesItOrRefusesAConflict) {
  open_runner();
  // Leaves its work in two forms. The commit takes only the tracked notes.txt, while added.txt and
  // later.txt stay untracked, and the diff has to show all three.
  Ended run = start(fixture("editor",
                            "printf '1\\nTWO\\n3\\n4\\n5\\n6\\n' > notes.txt\n"
                            "echo fresh > added.txt\n"
                            "git -c user.name=A -c user.email=a@a commit -q -am 'agent commit'\n"
                            "echo untracked > later.txt\n"));
  ASSERT_TRUE(wait(run).succeeded);
  auto diff = runner_->diff(run.id);
  ASSERT_TRUE(diff) << diff.error().message;
  std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> files;
  for (const ChangedFile& file : diff->files)
    files.emplace_back(file.path, file.change_type, file.lines_added, file.lines_removed);
  // The changed line counts as one added and one removed. The files come in the order of their
  // paths.
  EXPECT_EQ(
      files,
      (std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t>>{
          {"added.txt", "added", 1, 0}, {"later.txt", "added", 1, 0}, {"notes.txt", "modified", 1, 1}}));
  EXPECT_NE(diff->patch.find("+TWO"), std::string::npos);

  // The project moved on elsewhere in the file: the merge takes both, uncommitted.
  write_file(repository() / "notes.txt", "1\n2\n3\n4\n5\n6\n7\n");
  // The project now has a commit that the run's worktree was not based on, so applying has to
  // merge and cannot simply copy files over.
  run_git(repository(), "commit -q -am more");
  ASSERT_TRUE(runner_->apply(run.id, repository()));
  std::ifstream merged(repository() / "notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(merged), {}), "1\nTWO\n3\n4\n5\n6\n7\n");
  EXPECT_TRUE(fs::exists(repository() / "later.txt"));
  auto head = GitFolder(repository()).changed_paths();
  ASSERT_TRUE(head);
  // The three files of the run show as changes, so applying made no commit and leaves that to the
  // user.
  EXPECT_EQ(head->size(), 3u);  // uncommitted

  // Applied again, as the retry after a server that ended before it recorded the apply: the change
  // is in the folder already, once. An edit of the user's own in one of its files is a conflict.
  ASSERT_TRUE(runner_->apply(run.id, repository()));
  std::ifstream again(repository() / "notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "1\nTWO\n3\n4\n5\n6\n7\n");
  // The file now differs both from the project's last commit and from what the run wrote, so
  // applying again would overwrite the user's text.
  write_file(repository() / "added.txt", "mine\n");
  auto edited = runner_->apply(run.id, repository());
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().code, "MERGE_CONFLICT");
  EXPECT_NE(edited.error().message.find("added.txt"), std::string::npos);

  // A conflicting line: refused, naming the file, nothing applied.
  run_git(repository(), "checkout -q -- notes.txt");
  // Takes away the untracked files of the first apply. With notes.txt restored above, the folder
  // is at its last commit, so the list of changes at the end can only hold what the next apply
  // leaves.
  run_git(repository(), "clean -fdq");
  write_file(repository() / "notes.txt", "1\nzwei\n3\n4\n5\n6\n7\n");
  run_git(repository(), "commit -q -am conflicting");
  auto refused = runner_->apply(run.id, repository());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "MERGE_CONFLICT");
  EXPECT_NE(refused.error().message.find("notes.txt"), std::string::npos);
  auto untouched = GitFolder(repository()).changed_paths();
  ASSERT_TRUE(untouched);
  // The run's two new files would not have conflicted, yet they are not here either: an apply
  // takes the whole change or none of it.
  EXPECT_TRUE(untouched->empty());
}

// A downloaded repository, or an agent's worktree, can name programs in its configuration, hooks
// and attributes; nothing the server's git does on it (a status poll, the worktree, the diff's
// snapshot, applying the change) starts any of them.
TEST_F(AgentRunnerTest, GitRunsNothingOfTheRepositoryOrOfTheAgentsWorktree) {
  // Each program that a row sets up ends in creating this file, so its absence shows that none of
  // them ran.
  const fs::path marker = folder_.path() / "ran";
  const fs::path program = folder_.path() / "bin" / "mark";
  write_program(program, "touch '" + marker.string() + "'\n");
  const std::string mark = program.string();
  // Writes to the repository's own configuration, the part that comes along with a folder from
  // elsewhere.
  auto configure = [&](const std::string& key, const std::string& value) {
    run_git(repository(), "config '" + key + "' '" + value + "'");
  };
  struct Case {
    std::string_view name;
    std::function<void()> arm;
    std::string agent = "printf '1\\nTWO\\n3\\n4\\n5\\n6\\n' > notes.txt\n";
  };
  const Case cases[] = {
      {"fsmonitor", [&] { configure("core.fsmonitor", mark); }},
      {"hooks",
       [&] {
         for (const char* hook : {"post-checkout", "reference-transaction", "pre-commit", "post-commit",
                                  "post-index-change", "pre-auto-gc"})
           write_program(repository() / ".git" / "hooks" / hook, "'" + mark + "'\n");
       }},
      {"hooks in a folder of the configuration's choosing",
       [&] {
         // Only post-checkout, which git would start when it creates the worktree.
         write_program(folder_.path() / "hooks" / "post-checkout", "'" + mark + "'\n");
         configure("core.hooksPath", (folder_.path() / "hooks").string());
       }},
      {"drivers of the attributes",
       [&] {
         write_file(repository() / ".gitattributes", "* filter=own diff=own merge=own\n");
         // Committed before the drivers are configured below. In the other order this test's own
         // add and commit would start the filter and leave the marker.
         run_git(repository(), "add .gitattributes");
         run_git(repository(), "commit -q -m attributes");
         for (const char* key : {"filter.own.clean", "filter.own.smudge", "filter.own.process",
                                 "diff.own.textconv", "diff.own.command", "merge.own.driver"})
           configure(key, mark);
         // Git then treats a filter that cannot do its work as an error. The status, the diff and
         // the apply must succeed all the same without starting it.
         configure("filter.own.required", "true");
       }},
      {"signing, pager and ssh programs",
       [&] {
         configure("commit.gpgSign", "true");
         configure("gpg.program", mark);
         configure("core.pager", mark);
         configure("core.sshCommand", mark);
       }},
      // The worktree's ".git" file pointed at a repository of the agent's own making.
      {"an agent that rewrote its worktree's .git file", [] {},
       "printf '1\\nTWO\\n3\\n4\\n5\\n6\\n' > notes.txt\n"
       "git init -q own && git -C own config core.fsmonitor '" +
           mark + "' && mv own/.git own-git && rmdir own\nprintf 'gitdir: %s/own-git\\n' \"$PWD\" > .git\n"},
  };
  ::setenv("GIT_EXTERNAL_DIFF", mark.c_str(), 1);
  // The variable set above the loop names the program through the environment as well, so the
  // server's diffs have to ignore that in each row.
  for (const Case& row : cases) {
    // A new repository for each row, so the configuration and hooks of one do not reach the next
    // and a marker can be laid to its own row.
    fs::remove_all(repository());
    make_repository(repository());
    row.arm();
    // Each row registers its agent under the same name, and the entry of the row before must not
    // be found in its place.
    agents_.clear();
    open_runner();
    // The file browser's poll, with a file to look into.
    write_file(repository() / "notes.txt", "1\n2\n3\n4\n5\n6\n7\n");
    ASSERT_TRUE(GitFolder(repository()).status()) << row.name;
    // Back to the committed text, so the apply further down meets no local change.
    write_file(repository() / "notes.txt", "1\n2\n3\n4\n5\n6\n");

    Ended run = start(fixture("agent", row.agent));
    ASSERT_TRUE(wait(run).succeeded) << row.name;
    auto diff = runner_->diff(run.id);
    ASSERT_TRUE(diff) << row.name << ": " << diff.error().message;
    // The real text of the change. It shows that the diff still works where a driver would have
    // replaced its output, and where the agent pointed its worktree at another repository.
    EXPECT_NE(diff->patch.find("+TWO"), std::string::npos) << row.name;
    EXPECT_TRUE(runner_->apply(run.id, repository())) << row.name;
    EXPECT_FALSE(fs::exists(marker)) << row.name;
    // Removed even when a row has failed, so the rows after it are judged by what they do
    // themselves.
    fs::remove(marker);
  }
  ::unsetenv("GIT_EXTERNAL_DIFF");
}

TEST_F(AgentRunnerTest, RunsLeftUnfinishedByAnEarlierProcessFail) {
  // A row as a server that ended in the middle of a run would leave it: still running, with no
  // process behind it.
  ASSERT_TRUE(database_->with_connection([](Connection& connection) {
    return connection.execute_script(
        "INSERT INTO agent_runs (id, owner_kind, owner_id, adapter, pipeline_role, status, started_at)"
        " VALUES ('run-left', 'task', 't', 'claude', 'implement', 'running', '2025-01-01T00:00:00.000Z');");
  }));
  open_runner();
  // Opening the runner does not touch such runs; the caller asks for it at start-up.
  auto failed = runner_->fail_interrupted_runs();
  ASSERT_TRUE(failed);
  ASSERT_EQ(failed->size(), 1u);
  EXPECT_EQ(failed->front().status, "failed");
  // The reason is also stored where the user reads the run, not only in its status.
  EXPECT_EQ(transcript("run-left").back().content, interrupted_run_message);
}

// What git in the project knows of worktrees and branches, for the checks that none is left behind.
std::string registered_work(const fs::path& repository) {
  // The list of worktrees and the runner's branches in one text, so a single search for a run's id
  // finds either of them.
  return command_output("git -C '" + repository.string() + "' worktree list --porcelain") +
         command_output("git -C '" + repository.string() + "' branch --list 'kestrune/*'");
}

TEST_F(AgentRunnerTest, AFailedRunsWorktreeGoesWhenItHoldsNothingOfItsOwn) {
  struct Case {
    const char* name;
    std::string script;
    bool stays;
  };
  // The first row is the only one whose worktree may go: the run failed and left neither a commit
  // nor a changed or untracked file. The others hold work the user may want, or belong to a run
  // that succeeded.
  const Case cases[] = {
      {"fails having done nothing", "echo trying\nexit 3\n", false},
      {"fails leaving an untracked file", "echo draft > draft.txt\nexit 3\n", true},
      {"fails leaving an edit", "echo 7 >> notes.txt\nexit 3\n", true},
      {"fails after a commit",
       "git -c user.name=A -c user.email=a@a commit -q --allow-empty -m step || exit 9\nexit 3\n", true},
      {"succeeds having done nothing", "echo done\n", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    open_runner();
    Ended run = start(fixture(std::string("agent-") + std::to_string(&test - cases), test.script));
    wait(run);
    // The end's clean-up follows the owner's own end on the run's thread, which the runner waits for.
    runner_.reset();
    fs::path worktree = folder_.path() / "data" / "worktrees" / run.id;
    EXPECT_EQ(fs::exists(worktree), test.stays);
    std::string registered = registered_work(repository());
    // The folder alone does not tell: git must have forgotten the worktree and its branch too, or
    // must still know them where the folder stays.
    EXPECT_EQ(registered.find(run.id) != std::string::npos, test.stays) << registered;
  }
}

TEST_F(AgentRunnerTest, StartUpAfterACrashRemovesTheEmptyWorktreesItsRunsLeft) {
  std::string base = command_output("git -C '" + repository().string() + "' rev-parse HEAD");
  // The command's output ends in a line feed, which would become part of the stored commit. For 40
  // digits and a line feed the last other character is at 39, and everything from 40 on is cut.
  base.erase(base.find_last_not_of('\n') + 1);
  const fs::path worktrees = folder_.path() / "data" / "worktrees";
  fs::create_directories(worktrees);
  for (const char* id : {"run-empty", "run-edited"}) {
    // Made by hand in the place and with the branch name the runner uses, since no runner was
    // there to end these runs.
    run_git(repository(),
            "worktree add -q -b kestrune/" + std::string(id) + " '" + (worktrees / id).string() + "' HEAD");
    // The row carries the repository, the worktree and the commit it began from, which is what the
    // clean-up needs to tell an empty worktree from one with work in it.
    ASSERT_TRUE(database_->with_connection([&](Connection& connection) {
      return connection.execute_script(
          "INSERT INTO agent_runs (id, owner_kind, owner_id, adapter, pipeline_role, status, repository,"
          " worktree, base_commit, started_at) VALUES ('" +
          std::string(id) + "', 'task', 't', 'claude', 'implement', 'running', '" + repository().string() +
          "', '" + (worktrees / id).string() + "', '" + base + "', '2025-01-01T00:00:00.000Z');");
    }));
  }
  // An edit without a commit, the easiest kind of work to lose in a clean-up.
  write_file(worktrees / "run-edited" / "notes.txt", "edited\n");
  open_runner();
  // The order matters: both runs are stored as running, and the clean-up on the next line looks
  // only at failed ones.
  ASSERT_TRUE(runner_->fail_interrupted_runs());
  ASSERT_TRUE(runner_->remove_empty_worktrees_of_failed_runs());

  EXPECT_FALSE(fs::exists(worktrees / "run-empty"));
  EXPECT_TRUE(fs::exists(worktrees / "run-edited" / "notes.txt"));
  std::string registered = registered_work(repository());
  EXPECT_EQ(registered.find("run-empty"), std::string::npos) << registered;
  EXPECT_NE(registered.find("run-edited"), std::string::npos) << registered;
}

// A full disk: the end's transaction fails (here its owner's part does, as a mission's store would).
TEST_F(AgentRunnerTest, ARunsEndThatCannotBeStoredIsStoredAgainUntilItHolds) {
  struct Case {
    const char* name;
    int failures;  // of the end's store before it holds; -1: it never holds
  };
  // Registered once for both rows, before either runner is opened; the list of agents is read when
  // a run starts.
  const std::string quick = fixture("quick", "echo done\n");
  for (const Case& each : {Case{"space comes back", 3}, Case{"the server stops first", -1}}) {
    SCOPED_TRACE(each.name);
    open_runner();
    // Counted on the run's thread and read on the test's, hence atomic, and shared so that the
    // callbacks do not depend on the locals of this loop.
    auto tries = std::make_shared<std::atomic<int>>(0);
    auto tried = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::atomic<int>>(0);
    RunRequest request;
    request.adapter = quick;
    request.role = "implement";
    request.prompt = "do it";
    request.folder.repository = repository();
    request.owner = {"task", "task-1", "goal-1", std::nullopt};
    // Called within the transaction that stores the run's end, so its failure keeps the run's new
    // status from being stored as well. The number of failures is copied in, as the callback can
    // be called again long after this line.
    request.store_end = [tries, tried, failures = each.failures](Connection&, const RunEnd&,
                                                                 const RunTokens&) -> Result<void> {
      int attempt = ++*tries;
      // Only on the first attempt, because a promise can be set only once and this function is
      // called again after each failure.
      if (attempt == 1) tried->set_value();
      if (failures < 0 || attempt <= failures) return failure("SQL failed: database or disk is full");
      return {};
    };
    request.on_end = [ended](const RunEnd&) { ++*ended; };
    auto started = runner_->start(std::move(request));
    ASSERT_TRUE(started) << started.error().message;
    // Makes sure that the end has failed to be stored at least once before the second row takes
    // the runner down.
    ASSERT_EQ(tried->get_future().wait_for(20s), std::future_status::ready);
    // Reads the run's row anew on each call. A failed read or a missing row throws and so fails
    // the test.
    auto status = [&] {
      return database_
          ->with_connection([&](Connection& connection) { return find_runner_run(connection, *started); })
          .value()
          .value()
          .status;
    };
    if (each.failures < 0) {
      runner_.reset();  // returns although the end never held: the next start's recovery fails it
      EXPECT_EQ(status(), "running");
      // The owner hears of the end once even though it was never stored, so nobody waits for this
      // run for ever.
      EXPECT_EQ(ended->load(), 1);
      continue;
    }
    for (int waited = 0; waited < 2000 && ended->load() == 0; ++waited) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ended->load(), 1);
    // Three attempts fail and the fourth holds: once the end is stored there is no further
    // attempt.
    EXPECT_EQ(tries->load(), each.failures + 1);
    EXPECT_EQ(status(), "completed");
    runner_.reset();
  }
}

}  // namespace
}  // namespace kestrune::sidecar::testing
