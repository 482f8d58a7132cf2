// Missions carried out by the agent runner with the demo agent: the events of a run and the record
// stored before its last one, the folder a mission works in and what it leaves there, the agent
// it runs on, and the result read from its output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "sidecar/missions/mission_result.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace std::chrono_literals;

// Runs missions through the server's HTTP interface and event socket and checks that what a client
// is told agrees with what is stored. Tests that follow a run open the socket before they launch,
// then read events up to the run's last one; the others poll the record until it leaves "running"
// or read the answer of the launch. The git tests then inspect the project's repository with shell
// commands. The demo agent is steered by environment variables of the whole process, so a changed
// value lasts until it is set back. The two tests at the end call the cost and result functions
// without a server.
std::string run_command(const std::string& command) {
  std::string output;
  // The command goes through the shell and only its standard output is captured. The exit status
  // is dropped, so callers compare text, and a command that prints nothing gives the same empty
  // string as a pipe that did not open.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  // The count decides how much of the buffer is new: 5000 bytes of output arrive as at most 4096
  // at a time, and a read of 0 bytes ends the loop.
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, count);
  ::pclose(pipe);
  return output;
}

// Fixture for tests that follow a whole run. Its helpers record failures with EXPECT or
// ADD_FAILURE and still return a value, because the ASSERT macros work only in functions that
// return void.
class MissionRunsApiTest : public JsonApiTest {
 protected:
  void SetUp() override {
    EventStreamSettings stream;
    // An hour is far longer than the waits in these tests, so a ping sent on this interval does
    // not fall into a run being watched.
    stream.ping_interval = std::chrono::hours(1);
    stream.history_size = 5000;
    start({}, {}, stream);
  }
  // The pace outlives the test because the environment belongs to the process. Without this, a
  // test that set 10000 would slow the agent of the next one.
  void TearDown() override { ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 1); }

  // An answer without an id gives an empty string, so a refused launch shows up first as the
  // failed status check with the server's own text.
  std::string launch(const json& body) {
    HttpAnswer answer = send(http::verb::post, "/api/missions", body);
    EXPECT_EQ(answer.status, 201u) << answer.body;
    return answer.json().value("id", "");
  }
  // Any status but "running" counts as ended, so callers must check which one they got. The 2000
  // tries of 5 ms give a run at least 10 seconds; after that the last record read is returned
  // along with a recorded failure.
  json until_ended(const std::string& id) {
    json mission;
    for (int tries = 0; tries < 2000; ++tries) {
      mission = read("/api/missions/" + id);
      if (mission["status"] != "running") return mission;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "mission " << id << " did not end: " << mission.dump();
    return mission;
  }
  // A git repository with one commit on "main", as a project.
  std::string project(const fs::path& folder) {
    // Creating the inner folder creates the project folder too, and both files must exist before
    // git adds them to the commit.
    fs::create_directories(folder / "src");
    write_file(folder / "README.md", "# Project\n");
    write_file(folder / "src" / "a.cpp", "int main() {}\n");
    // The steps are joined with && so that the first one to fail makes the whole command non-zero.
    // The folder is quoted for paths with spaces, and the cd lasts only for this shell.
    EXPECT_EQ(std::system(("cd '" + folder.string() + "' && " + git() + "init -q -b main && " + git() +
                           "add -A && " + git() + "commit -qm first")
                              .c_str()),
              0);
    HttpAnswer created =
        send(http::verb::post, "/api/projects", {{"name", "demo"}, {"directory", folder.string()}});
    EXPECT_EQ(created.status, 201u) << created.body;
    return created.json()["id"];
  }
  // The identity is passed with each command, so a commit works on a machine where git has no user
  // configured. The trailing space lets a subcommand be appended directly.
  static std::string git() { return "git -c user.name=T -c user.email=t@t "; }
  // Reads events until the mission's run ends; each is checked against the stored record by `seen`.
  std::vector<json> events_until_end(WebSocketClient& events, const std::string& id,
                                     const std::function<void(const json&)>& seen) {
    std::vector<json> received;
    for (;;) {
      // The 20 seconds apply to each event, not to the whole run, and events of other runs restart
      // the wait as well.
      auto text = events.receive_text_within(20s);
      if (!text) {
        ADD_FAILURE() << "no end event for " << id;
        return received;
      }
      json event = json::parse(*text);
      // The socket carries the events of all runs, and some events may have no run id; the empty
      // default makes those differ from the id and drops them too.
      if (event.value("runId", "") != id) continue;
      received.push_back(event);
      // The callback runs before the next event is read, so a record it fetches on the last event
      // shows what was stored by the time that event reached the client.
      seen(event);
      if (event["type"] == "agent:complete" || event["type"] == "agent:error") return received;
    }
  }
};

// An agent that prints as fast as it can, and a client that reads as fast as it can: the client
// gets every line, in order, and is never told to resync.
TEST_F(MissionRunsApiTest, AClientThatKeepsUpWithAFastAgentGetsEveryLineInOrder) {
  // The number goes both to the agent, through its environment, and into the expected text below,
  // so the two cannot drift apart.
  constexpr int lines = 100'000;
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 1);
  ::setenv("KESTRUNE_DEMO_AGENT_LINES", std::to_string(lines).c_str(), 1);
  WebSocketClient events(port(), bearer());
  ASSERT_EQ(events.handshake_status(), 101);
  // The answered ping shows that the server is already serving this socket. Launching earlier
  // could let the first events pass before the client is listening.
  ASSERT_TRUE(events.ping_until_pong());
  std::string id = launch({{"intent", "Explain the build"}, {"mode", "research"}});
  std::string streamed;
  bool resynced = false;
  bool ended = false;
  // The loop ends on the run's last event or after 60 seconds of silence; only the first sets the
  // flag that is asserted afterwards.
  while (!ended) {
    auto text = events.receive_text_within(60s);
    if (!text) break;
    json event = json::parse(*text);
    // This is looked at before the run id filter, so a resync counts even when it names no run.
    if (event["type"] == resync_event_type) resynced = true;
    if (event.value("runId", "") != id) continue;
    // One event may carry part of a line or several lines, so the pieces are joined and compared
    // as one text.
    if (event["type"] == "agent:stdout") streamed += event["data"].get<std::string>();
    ended = event["type"] == "agent:complete" || event["type"] == "agent:error";
  }
  ::unsetenv("KESTRUNE_DEMO_AGENT_LINES");
  ASSERT_TRUE(ended) << "the client lost the stream";
  EXPECT_FALSE(resynced);
  std::string printed;
  for (int line = 1; line <= lines; ++line)
    printed += "Working (" + std::to_string(line) + " of " + std::to_string(lines) + ").\n";
  EXPECT_NE(streamed.find(printed), std::string::npos) << "some lines are missing or out of order";
}

TEST_F(MissionRunsApiTest, ADemoMissionStreamsItsRunAndIsStoredCompleteBeforeItsLastEvent) {
  WebSocketClient events(port(), bearer());
  ASSERT_EQ(events.handshake_status(), 101);
  ASSERT_TRUE(events.ping_until_pong());
  json launched = send(http::verb::post, "/api/missions",
                       {{"intent", "Explain the build"},
                        {"mode", "research"},
                        {"followUpContext", "Previous query: what is here?"}})
                      .json();
  std::string id = launched["id"];
  EXPECT_EQ(launched["assignedAdapter"], "demo");

  // Stays null if the run ends with an error event instead, and the status check below then fails.
  json on_complete;
  std::vector<json> received = events_until_end(events, id, [&](const json& event) {
    if (event["type"] == "agent:complete") on_complete = read("/api/missions/" + id);
  });
  std::vector<std::string> types;
  // Neighbouring events of one type are folded into one entry, so started, stdout, stdout, step
  // becomes started, stdout, step. The first and last types are unaffected.
  for (const json& event : received) {
    if (types.empty() || types.back() != event["type"]) types.push_back(event["type"]);
  }
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "agent:started");
  EXPECT_EQ(types.back(), "agent:complete");
  EXPECT_EQ(received.back()["missionId"], id);
  auto has = [&](std::string_view type) { return std::ranges::find(types, type) != types.end(); };
  EXPECT_TRUE(has("agent:stdout"));
  EXPECT_TRUE(has("agent:reasoning"));
  EXPECT_TRUE(has("agent:step"));
  // The last update before the end carries the totals the record keeps.
  auto update = std::ranges::find_if(received.rbegin(), received.rend(),
                                     [](const json& event) { return event["type"] == "agent:token_update"; });
  // The search ran from the back, so a hit is the latest token update, and reaching the reverse
  // end means that none arrived.
  ASSERT_NE(update, received.rend());

  EXPECT_EQ(on_complete["status"], "complete");
  EXPECT_NE(on_complete["result_content"].get<std::string>().find("## Key findings"), std::string::npos);
  EXPECT_EQ(on_complete["result_summary"],
            "The demo agent looked at the request and answers it in three steps.");
  // The stored content is the answer alone; the agent's account of its steps must not be part of
  // it.
  EXPECT_EQ(on_complete["result_content"].get<std::string>().find("Step 1:"), std::string::npos);
  // The findings are stored as a string that holds a JSON array, hence the second parse. The
  // request is quoted without the follow-up context sent with it.
  json findings = json::parse(on_complete["key_findings"].get<std::string>());
  EXPECT_EQ(findings, json::array({"The request was: Explain the build",
                                   "The demo agent ran in place of an installed agent."}));
  EXPECT_GT(on_complete["tokens_in"].get<std::int64_t>(), 0);
  EXPECT_GT(on_complete["tokens_out"].get<std::int64_t>(), 0);
  EXPECT_EQ(on_complete["tokens_in"], (*update)["tokensIn"]);
  EXPECT_EQ(on_complete["tokens_out"], (*update)["tokensOut"]);
  EXPECT_TRUE(on_complete["completed_at"].is_string());
  // Zero is allowed, since a run without pauses can end within the same millisecond.
  EXPECT_GE(on_complete["duration_ms"].get<std::int64_t>(), 0);
  EXPECT_TRUE(on_complete["cost_estimate"]["formatted"].is_string());
  // Without a project the run had a scratch folder of its own, gone once it ended.
  for (int tries = 0; tries < 400 && fs::exists(data_folder() / "scratch-runs" / id); ++tries)
    std::this_thread::sleep_for(5ms);
  // Checked once more because the wait above also stops at its limit of 400 tries, about 2
  // seconds, with the folder still there.
  EXPECT_FALSE(fs::exists(data_folder() / "scratch-runs" / id));
}

TEST_F(MissionRunsApiTest, InLearningModeTheAgentIsAskedToExplainItsWorkUnderTheLearningHeadings) {
  // Changes the setting first, then runs one mission and joins what the agent said in its
  // transcript. Both calls use the same server, which shows that the setting applies to the next
  // launch without a restart.
  auto output_of = [&](bool learning) {
    HttpAnswer changed = send(http::verb::patch, "/api/config", {{"learningMode", learning}});
    EXPECT_EQ(changed.status, 200u) << changed.body;
    std::string id = launch({{"intent", "Tidy the build"}, {"mode", "research"}});
    // The transcript is read only after the run has ended; earlier it could lack part of the
    // output.
    until_ended(id);
    std::string output;
    json transcript = read("/api/sessions/runs/" + id);
    for (const json& message : transcript["messages"])
      if (message["role"] == "agent") output += message["content"].get<std::string>();
    return output;
  };
  std::string explained = output_of(true);
  for (std::string_view heading : {"**What You Are Building**", "**Approach**", "**What Changed**"})
    EXPECT_NE(explained.find(heading), std::string::npos) << heading;
  // With the mode off no bold marker may appear at all, which is stricter than the absence of the
  // three headings.
  EXPECT_EQ(output_of(false).find("**"), std::string::npos);
}

TEST_F(MissionRunsApiTest, AFailedOrStoppedMissionIsStoredSoBeforeItsErrorEvent) {
  WebSocketClient events(port(), bearer());
  ASSERT_EQ(events.handshake_status(), 101);
  ASSERT_TRUE(events.ping_until_pong());
  // The words "demo:fail" in the intent are what make the demo agent exit with an error.
  std::string failing = launch({{"intent", "Break please demo:fail"}});
  json on_error;
  std::vector<json> received = events_until_end(events, failing, [&](const json& event) {
    if (event["type"] == "agent:error") on_error = read("/api/missions/" + failing);
  });
  EXPECT_EQ(on_error["status"], "failed");
  // The failure panel shows what the agent said, then how it ended.
  const std::string said = "The request asked the demo agent to fail.\n(The agent exited with status 1.)";
  // Only the end is compared, so other output of the agent may come before these two lines.
  EXPECT_TRUE(on_error["error"].get<std::string>().ends_with(said)) << on_error["error"];
  // The event and the record carry the same text, so a page that watched the run and one loaded
  // later show the same error.
  EXPECT_EQ(received.back()["message"], on_error["error"]);

  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "10000", 1);
  // The long pace set above keeps this agent busy, so the stop request finds the mission still
  // running.
  std::string slow = launch({{"intent", "Take your time"}});
  HttpAnswer stopped = send(http::verb::post, "/api/missions/" + slow + "/stop");
  ASSERT_EQ(stopped.status, 200u) << stopped.body;
  EXPECT_EQ(stopped.json()["status"], "stopped");
  // The same socket is read on, so the filter by run id is what keeps leftovers of the failed run
  // out. A stop ends in an error event as well; the stored status tells it from a failure.
  received = events_until_end(events, slow, [&](const json& event) {
    if (event["type"] == "agent:error") {
      EXPECT_EQ(read("/api/missions/" + slow)["status"], "stopped");
    }
  });
  EXPECT_EQ(received.back()["message"], "Mission stopped by user");
}

TEST_F(MissionRunsApiTest, AReadOnlyMissionLeavesTheProjectAloneAndAWriteOneCommitsOnItsOwnBranch) {
  fs::path folder = folder_.path() / "project";
  std::string project_id = project(folder);
  // Keeps the newline git prints; the later comparison runs the same command, so both sides have
  // it.
  std::string head = run_command("git -C '" + folder.string() + "' rev-parse HEAD");

  std::string reading =
      launch({{"intent", "Look around"}, {"projectId", project_id}, {"attachments", {"src/a.cpp"}}});
  // The reading mission ends before the writing one is launched, so the two never work on the
  // project at the same time.
  EXPECT_EQ(until_ended(reading)["status"], "complete");
  std::string writing = launch({{"intent", "Add a note"}, {"projectId", project_id}, {"sandboxWrite", true}});
  json written = until_ended(writing);
  EXPECT_EQ(written["status"], "complete");
  // It changed a file and its agent warned of nothing: its result has nothing above it.
  EXPECT_TRUE(written["result_content"].get<std::string>().starts_with("## Result: Add a note"))
      << written.dump();
  // The result says where the change is and how it reaches the project.
  const std::string content = written["result_content"];
  EXPECT_NE(
      content.find("This change is on the branch `kestrune/" + writing + "`, not in the project folder yet."),
      std::string::npos)
      << content;
  EXPECT_NE(content.find("`git merge kestrune/" + writing + "`"), std::string::npos) << content;
  // A mission without write access has no branch to merge, so its result must not offer the
  // command.
  EXPECT_EQ(read("/api/missions/" + reading)["result_content"].get<std::string>().find("git merge"),
            std::string::npos);

  // The format prints one plain name per line, without the marker git puts before the current
  // branch. Each call asks git again, which the wait below relies on.
  auto branches = [&] {
    return run_command("git -C '" + folder.string() + "' branch --format='%(refname:short)'");
  };
  // The branch may still exist for a moment after the record says "complete", so its removal is
  // given about 2 seconds.
  for (int tries = 0; tries < 400 && branches().find("kestrune/" + reading) != std::string::npos; ++tries)
    std::this_thread::sleep_for(5ms);
  // The user's branch and files are as they were; the read-only run left no branch behind.
  EXPECT_EQ(run_command("git -C '" + folder.string() + "' rev-parse HEAD"), head);
  // Empty output means no changed, staged or untracked file in the project folder.
  EXPECT_EQ(run_command("git -C '" + folder.string() + "' status --porcelain"), "");
  EXPECT_EQ(run_command("git -C '" + folder.string() + "' rev-parse --abbrev-ref HEAD"), "main\n");
  EXPECT_FALSE(fs::exists(folder / "kestrune-demo-change.md"));
  EXPECT_EQ(branches().find("kestrune/" + reading), std::string::npos);
  // The write run's change is a commit on the mission's branch.
  std::string changed =
      run_command("git -C '" + folder.string() + "' diff --name-only main kestrune/" + writing);
  // The tips of the two branches are compared, and exactly one line means that the mission's
  // branch differs from "main" in this file and nothing else.
  EXPECT_EQ(changed, "kestrune-demo-change.md\n");
}

TEST_F(MissionRunsApiTest, TheNamedAgentRunsWhenInstalledAndIsRefusedOtherwise) {
  // Sent before a path is registered, so the error has to list no installed agent.
  HttpAnswer refused = send(http::verb::post, "/api/missions", {{"intent", "x"}, {"adapter", "gemini"}});
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.json()["error"], "gemini is not installed. Installed: none.");

  // A custom path makes the CLI installed; the demo agent runs in its place here, and the mission
  // is then the demo agent's.
  fs::path tool = folder_.path() / "bin" / "gemini";
  write_file(tool, "#!/bin/sh\n");
  ::chmod(tool.c_str(), 0755);
  ASSERT_EQ(send(http::verb::put, "/api/adapters/gemini/path", {{"path", tool.string()}}).status, 200u);
  // Checks the adapter in the launch answer and in the ended record, then returns the first
  // transcript entry, where the notice about the replaced agent stands.
  auto in_place_of = [&](const json& launched) {
    EXPECT_EQ(launched["assignedAdapter"], "demo");
    EXPECT_EQ(until_ended(launched["id"])["assigned_adapter"], "demo");
    return read("/api/agents/" + launched["id"].get<std::string>() + "/transcript")["data"][0]["content"];
  };
  EXPECT_EQ(
      in_place_of(send(http::verb::post, "/api/missions",
                       {{"intent", "x"}, {"adapter", "gemini"}, {"model", "g-pro"}})
                      .json()),
      "Only the demo agent runs here (KESTRUNE_DEMO_AGENT_ONLY); the demo agent runs in place of gemini.");
  refused = send(http::verb::post, "/api/missions", {{"intent", "x"}, {"adapter", "codex"}});
  // The list now names gemini, so the custom path counts as an installation here and not only when
  // gemini itself is asked for.
  EXPECT_EQ(refused.json()["error"], "codex is not installed. Installed: gemini.");
  // Automatic choice takes the first installed CLI.
  EXPECT_EQ(
      in_place_of(send(http::verb::post, "/api/missions", {{"intent", "y"}}).json()),
      "Only the demo agent runs here (KESTRUNE_DEMO_AGENT_ONLY); the demo agent runs in place of gemini.");
}

TEST_F(MissionRunsApiTest, AttachmentsMustBeFilesOfTheProject) {
  fs::path folder = folder_.path() / "project";
  std::string project_id = project(folder);
  // The file really exists beside the project, so the refusals of "../secret.txt" and "link.txt"
  // cannot come from a missing file.
  write_file(folder_.path() / "secret.txt", "outside\n");
  // The link's own path looks harmless; only following it shows that it leads outside.
  fs::create_symlink(folder_.path() / "secret.txt", folder / "link.txt");
  struct Case {
    const char* path;
    const char* error;
  };
  // The expected text repeats the path as it was sent. "src" exists but is a folder, so it gets
  // the same answer as the missing file.
  const Case cases[] = {
      {"/etc/passwd",
       "The attachment /etc/passwd is refused: The path must be relative to the project folder."},
      {"src\\a.cpp", "The attachment src\\a.cpp is refused: The path must use \"/\", not \"\\\"."},
      {"../secret.txt", "The attachment ../secret.txt is refused: The path must not hold \".\" or \"..\"."},
      {"link.txt", "The attachment link.txt is refused: The path link.txt leads outside the project folder."},
      {"C:/secret.txt",
       "The attachment C:/secret.txt is refused: The path must not start with a drive letter."},
      {"src/missing.cpp", "The attachment src/missing.cpp is not a file of the project."},
      {"src", "The attachment src is not a file of the project."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    HttpAnswer answer = send(http::verb::post, "/api/missions",
                             {{"intent", "x"}, {"projectId", project_id}, {"attachments", {test.path}}});
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.json()["error"], test.error);
  }
  HttpAnswer writing = send(http::verb::post, "/api/missions", {{"intent", "x"}, {"sandboxWrite", true}});
  EXPECT_EQ(writing.status, 400u);
  EXPECT_EQ(writing.json()["error"], "A mission may change files only in a project (projectId).");
  // One character above the limit, the smallest length that has to be refused.
  HttpAnswer long_context =
      send(http::verb::post, "/api/missions",
           {{"intent", "x"}, {"followUpContext", std::string(longest_follow_up_context + 1, 'a')}});
  EXPECT_EQ(long_context.status, 400u);
  // None of the refused launches may leave a record behind, so the checks must come before a
  // mission is stored.
  EXPECT_TRUE(read("/api/missions")["data"].empty());
}

TEST_F(MissionRunsApiTest, AMissionAnEarlierProcessLeftRunningIsFailedAtStart) {
  // The server is stopped before the row is inserted, so the next start meets a "running" mission
  // that it did not launch itself.
  server_.reset();
  insert(
      "INSERT INTO missions (id, intent, assigned_adapter, mode, status, auto_model, optimization_strategy,"
      " sandbox_write, context_inherited, created_at) VALUES ('mission-left', 'x', 'demo', 'standard',"
      " 'running', 1, 'auto', 0, 0, '2025-01-01T00:00:00.000Z')");
  start();
  // Read once without waiting: the record must already be settled when the server answers its
  // first requests.
  json mission = read("/api/missions/mission-left");
  EXPECT_EQ(mission["status"], "failed");
  EXPECT_EQ(mission["error"], std::string(interrupted_run_message));
}

TEST(MissionResultTest, CostIsEstimatedAtEachAdaptersRates) {
  struct Case {
    const char* adapter;
    std::int64_t tokens_in, tokens_out;
    const char* formatted;
  };
  // The claude cases fit rates of 3 dollars per million tokens in and 15 out: 10,000 in cost 0.03
  // and 2,000 out cost 0.03, together $0.06. An unknown adapter gets the same amount, a tiny cost
  // becomes a bound instead of zero, and no tokens give an empty text.
  const Case cases[] = {{"claude", 10'000, 2'000, "$0.06"},
                        {"codex", 2'000, 500, "$0.004"},
                        {"gemini", 100, 50, "<$0.001"},
                        {"my-agent", 10'000, 2'000, "$0.06"},
                        {"claude", 0, 0, ""}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.adapter);
    EXPECT_EQ(mission_cost_estimate(test.adapter, test.tokens_in, test.tokens_out)["formatted"],
              test.formatted);
  }
  // The total is a plain number without the rounding of the formatted text: 3 + 15 = 18.
  EXPECT_DOUBLE_EQ(mission_cost_estimate("claude", 1'000'000, 1'000'000)["total_cost"].get<double>(), 18.0);
}

TEST(MissionResultTest, KeyFindingsAreTheItemsUnderTheirHeading) {
  struct Case {
    const char* description;
    const char* output;
    std::vector<std::string> findings;
    const char* summary;
  };
  // The items lose their "-", "*" or "1." marker, and the next heading ends the list. The summary
  // is the first line of text that is no heading, so "# Title" is passed over. A list without the
  // findings heading yields no findings.
  const Case cases[] = {
      {"a Markdown heading, up to the next heading",
       "# Title\n\nThe gist.\n\n## Key findings\n- one\n* two\n1. three\n\n## Next\n- not this\n",
       {"one", "two", "three"},
       "The gist."},
      {"a bold heading with a colon", "Intro line\n**Key Findings:**\n- a\n- b\n", {"a", "b"}, "Intro line"},
      {"no heading", "Just text\n- a list\n", {}, "Just text"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    MissionOutcome outcome = mission_outcome(test.output);
    EXPECT_EQ(outcome.key_findings, test.findings);
    EXPECT_EQ(outcome.summary, test.summary);
  }
  // The body is cut at a character boundary.
  std::string long_output(longest_result_content - 1, 'a');
  // The accented letter takes two bytes in UTF-8 and begins at the last byte allowed. With a limit
  // of 10 it would fill bytes 10 and 11, so the cut has to fall after the 9 plain letters.
  long_output += "é and more";
  EXPECT_EQ(mission_outcome(long_output).content, std::string(longest_result_content - 1, 'a'));
}

}  // namespace
}  // namespace kestrune::sidecar::testing
