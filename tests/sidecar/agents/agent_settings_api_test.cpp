// The agent settings the user changes: custom paths for the local CLIs and their health checks,
// WSL, registered custom agents with their test run, and pipeline profiles. Tools are small
// scripts written by each test; no installed agent CLI is ever started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "sidecar/agents/adapter_detection.h"
#include "sidecar/agents/tool_check.h"
#include "sidecar/store/profile_repository.h"
#include "sidecar/store/record_ids.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

// A shell script made executable, so a test's "tool" does exactly what the test says.
fs::path write_script(const fs::path& file, std::string_view body) {
  // The first line lets the system start the file directly as a program, and the newline at the
  // end closes the last command of the body.
  write_file(file, "#!/bin/sh\n" + std::string(body) + "\n");
  ::chmod(file.c_str(), 0755);
  return file;
}

// Why the agent may not start, or "" when it may.
std::string refusal(const Result<CustomAgent>& agent) { return agent ? "" : agent.error(); }

std::string file_text(const fs::path& file) {
  // A file that cannot be opened gives an empty text, so a missing log shows up as a failed
  // comparison in the test that reads it.
  std::ifstream stream(file);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

class AgentSettingsApiTest : public ServerTest {
 protected:
  // The second limit, 600 ms, appears word for word in messages expected from the agents' test
  // run, so changing it here means changing those texts too.
  void SetUp() override {
    // Short limits, so the sleeper below is stopped quickly.
    use_agent_checks(
        {std::chrono::milliseconds(2000), std::chrono::milliseconds(600), std::chrono::milliseconds(300)});
    start();
  }
  fs::path tools() const { return folder_.path() / "tools"; }
  // A status other than 200 is recorded as a failure, but the test goes on and the body is parsed
  // all the same.
  json read(std::string_view target) {
    HttpAnswer answer = get(target, bearer());
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    return answer.json();
  }
  HttpAnswer put_path(std::string_view adapter, const json& body) {
    return send_json(port(), http::verb::put, "/api/adapters/" + std::string(adapter) + "/path", body);
  }
  HttpAnswer delete_path(std::string_view adapter) {
    return send_request(port(), http::verb::delete_, "/api/adapters/" + std::string(adapter) + "/path",
                        bearer());
  }
  json adapter_in(const json& answer, std::string_view name) {
    for (const json& adapter : answer["adapters"])
      if (adapter["name"] == name) return adapter;
    // A missing adapter gives a JSON null, so comparing it with an expected object fails cleanly.
    return nullptr;
  }
  HttpAnswer add_agent(const json& body) {
    return send_json(port(), http::verb::post, "/api/agents/custom", body);
  }
  std::string added_agent(const json& body) {
    HttpAnswer answer = add_agent(body);
    EXPECT_EQ(answer.status, 201) << answer.body;
    // A refused agent gives an empty id instead of reading a field that the error answer need not
    // have. The failure is already recorded by the line above.
    return answer.status == 201 ? answer.json()["id"].get<std::string>() : "";
  }
  json test_agent(const std::string& id) {
    HttpAnswer answer =
        send_json(port(), http::verb::post, "/api/agents/custom/" + id + "/test", json::object());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
  }
};

TEST_F(AgentSettingsApiTest, ACustomPathMustNameAnExecutableFileOfALocalCli) {
  // This tool is a valid target, so the rows that use it with aider or cloud:gemma can be refused
  // for the adapter's name alone.
  fs::path tool = write_script(tools() / "claude", "echo 1.0");
  write_file(tools() / "plain.txt", "not a program");
  fs::create_directories(tools() / "folder");
  struct Case {
    std::string adapter;
    json body;
    const char* error;
  };
  // The rows go through the checks one by one: the adapter, the type of the value, an empty text
  // after trimming, a relative path, and then the file itself. A missing file, a file without the
  // execute bit and a folder share one message.
  const Case cases[] = {
      {"aider", {{"path", tool.string()}}, "Custom paths can be set only for claude, codex, gemini."},
      {"cloud:gemma", {{"path", tool.string()}}, "Custom paths can be set only for claude, codex, gemini."},
      {"claude", json::object(), "path must be the text of an absolute path."},
      {"claude", {{"path", 7}}, "path must be the text of an absolute path."},
      {"claude", {{"path", "   "}}, "path must be an absolute path."},
      {"claude", {{"path", "bin/claude"}}, "path must be an absolute path."},
      {"claude", {{"path", (tools() / "missing").string()}}, " is not an executable file."},
      {"claude", {{"path", (tools() / "plain.txt").string()}}, " is not an executable file."},
      {"claude", {{"path", (tools() / "folder").string()}}, " is not an executable file."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.adapter + " " + test.body.dump());
    HttpAnswer answer = put_path(test.adapter, test.body);
    EXPECT_EQ(answer.status, 400);
    // The expected text is searched for inside the message, because the file errors have the path
    // in front of it.
    EXPECT_NE(answer.json()["error"].get<std::string>().find(test.error), std::string::npos) << answer.body;
  }
  EXPECT_EQ(delete_path("aider").status, 400);
  // The machine may have a claude of its own that is listed here, so the check rules out just the
  // path of the test's tool, which none of the refused requests may have stored.
  EXPECT_FALSE(read("/api/adapters/paths")["paths"].contains("claude") &&
               read("/api/adapters/paths")["paths"]["claude"] == tool.string());
}

TEST_F(AgentSettingsApiTest, AStoredCustomPathWinsInDetectionAndIsRemovedAgain) {
  fs::path tool = write_script(tools() / "my-gemini", "echo gemini 0.9");
  // This depends on the machine: it is the path of an installed gemini, or no value. After the
  // custom path is removed, the answers must fall back to exactly this.
  std::optional<std::string> on_path = find_executable("gemini", search_path());

  // The blanks around the path are sent on purpose; the next read expects the path without them.
  ASSERT_EQ(put_path("gemini", {{"path", "  " + tool.string() + " "}}).status, 200);
  EXPECT_EQ(read("/api/adapters/paths")["paths"]["gemini"], tool.string());
  json gemini = adapter_in(read("/api/adapters/health"), "gemini");
  EXPECT_EQ(gemini["available"], true);
  EXPECT_EQ(gemini["source"], "custom");

  // Kept across a restart, and what the runner is given to start.
  server_.reset();
  // The second server works on the same data folder, so the path can be there just because it was
  // stored on disk and not held in memory.
  start();
  EXPECT_EQ(read("/api/adapters/paths")["paths"]["gemini"], tool.string());
  // The test opens the database file itself, next to the running server, to ask the same function
  // that picks the executable for a run.
  auto database = Database::open(data_folder() / database_file_name);
  ASSERT_TRUE(database) << database.error();
  // A failed lookup is turned into no value, which differs from the expected path and so fails the
  // comparison.
  EXPECT_EQ(local_cli_executable(**database, "gemini").value_or(std::nullopt),
            std::optional<std::string>(tool.string()));

  ASSERT_EQ(delete_path("gemini").status, 200);
  json paths = read("/api/adapters/paths")["paths"];
  // A CLI that is neither set nor found has no entry at all, so a missing key is read as no value
  // before it is compared with what the search found.
  EXPECT_EQ(paths.contains("gemini") ? std::optional<std::string>(paths["gemini"]) : std::nullopt, on_path);
  EXPECT_EQ(local_cli_executable(**database, "gemini").value_or(std::nullopt), on_path);
}

TEST_F(AgentSettingsApiTest, OnlyForcedReadsAndSingleChecksRunTheVersionCommand) {
  fs::path runs = folder_.path() / "runs.log";
  // Every start appends the arguments it was given to the log, so the log shows both how often the
  // tool ran and with what. The second line of output is there to show that the version is taken
  // from the first line alone.
  fs::path tool = write_script(tools() / "claude", "echo \"$@\" >> '" + runs.string() +
                                                       "'\necho 'claude 2.1.0 (fake)'\necho second line");
  ASSERT_EQ(put_path("claude", {{"path", tool.string()}}).status, 200);

  for (int poll = 0; poll < 3; ++poll) read("/api/adapters/health");
  read("/api/adapters/paths");
  // The log does not exist until the tool has run once. Its absence therefore covers the saving of
  // the path as well as the four reads above.
  EXPECT_FALSE(fs::exists(runs)) << "an unforced read started the tool";

  json forced = adapter_in(read("/api/adapters/health?force=1"), "claude");
  EXPECT_EQ(forced, (json{{"name", "claude"},
                          {"label", "Claude"},
                          {"available", true},
                          {"version", "claude 2.1.0 (fake)"},
                          {"source", "custom"}}));
  // The exact text proves a single start with --version as the one argument; a second start would
  // add another line.
  EXPECT_EQ(file_text(runs), "--version\n");
  // The boot poll now sees what the forced read found, without starting anything.
  EXPECT_EQ(adapter_in(read("/api/adapters/health"), "claude"), forced);
  EXPECT_EQ(file_text(runs), "--version\n");

  // The script is replaced under the same path, so the setting stays valid while the tool now
  // fails. It writes to standard error to show that this text reaches the message too.
  write_script(tool, "echo 'config is broken' >&2\nexit 3");
  json single = read("/api/adapters/claude/health");
  // A failed check carries an error in place of a version, and the source still says custom.
  EXPECT_EQ(single, (json{{"name", "claude"},
                          {"label", "Claude"},
                          {"available", false},
                          {"error", "Exited with status 3: config is broken"},
                          {"source", "custom"}}));
  // The result of a single check is remembered as well: the read without force repeats the failure
  // instead of the earlier success.
  EXPECT_EQ(adapter_in(read("/api/adapters/health"), "claude"), single);
}

TEST_F(AgentSettingsApiTest, ASingleHealthCheckKnowsOnlyLocalClisAndCustomAgents) {
  // The names cover a word that means nothing, a cloud agent and an id that no custom agent here
  // has. Each is answered with 404 and not with a health entry marked unavailable.
  for (const char* name : {"nobody", "cloud:gemma-4-26b", "agent-0000000000000000"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(get("/api/adapters/" + std::string(name) + "/health", bearer()).status, 404);
  }
  fs::path tool = write_script(tools() / "helper", "echo helper 3");
  std::string id = added_agent({{"displayName", "Helper"}, {"command", tool.string()}});
  // For a custom agent the name is its id, and there is no label. The whole object is compared, so
  // an added field would fail here.
  EXPECT_EQ(read("/api/adapters/" + id + "/health"),
            (json{{"name", id}, {"available", true}, {"version", "helper 3"}, {"source", "custom"}}));
}

TEST_F(AgentSettingsApiTest, TheAgentListNamesTheBuiltInAgentsInTheOrderDefaultsPickThemThenTheCustomOnes) {
  std::string id = added_agent({{"displayName", "Helper"}, {"command", "helper"}});
  json agents = read("/api/adapters")["agents"];
  // Four built-in agents and the one added above make five. Stopping here keeps the indexes below
  // inside the list.
  ASSERT_EQ(agents.size(), 5u) << agents.dump();
  EXPECT_EQ(agents[0], (json{{"id", "claude"},
                             {"label", "Claude"},
                             {"kind", "cli"},
                             {"instructionFile", "CLAUDE.md"},
                             {"installHint", "npm install -g @anthropic-ai/claude-code"}}));
  EXPECT_EQ(agents[1]["id"], "codex");
  EXPECT_EQ(agents[1]["instructionFile"], "AGENTS.md");
  EXPECT_EQ(agents[2]["id"], "gemini");
  // The demo agent has neither an instruction file nor an install hint, since the comparison
  // allows no further keys.
  EXPECT_EQ(agents[3], (json{{"id", "demo"}, {"label", "Demo agent"}, {"kind", "demo"}}));
  EXPECT_EQ(agents[4], (json{{"id", id}, {"label", "Helper"}, {"kind", "custom"}}));
}

TEST_F(AgentSettingsApiTest, WslIsNeverAvailableHereAndSuggestsHowToInstallEachCli) {
  json status = read("/api/wsl");
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["distros"], json::array());
  for (const char* cli : {"claude", "gemini", "codex"}) {
    SCOPED_TRACE(cli);
    EXPECT_TRUE(status["suggestedInstall"][cli].is_string());
  }
  // A retry has to give the same answer as the plain read, down to the suggested commands.
  HttpAnswer retry = send_json(port(), http::verb::post, "/api/wsl/retry", json::object());
  EXPECT_EQ(retry.status, 200);
  EXPECT_EQ(retry.json(), status);
}

TEST_F(AgentSettingsApiTest, ACustomAgentIsSavedOnlyWhenEveryFieldFits) {
  const json valid = {{"displayName", "Aider"}, {"command", "aider"}};
  // The change is laid over a valid body, so each row differs from it in the named field. Keys can
  // be added or replaced this way but not removed, which is why the two rows with a missing field
  // write out their whole body.
  auto with = [&](const json& change) {
    json body = valid;
    body.update(change);
    return body;
  };
  // One more than the 64 arguments allowed; the loop at the end of this test saves a list of
  // exactly 64.
  const json sixty_five = json(std::vector<std::string>(65, "--x"));
  struct Case {
    json body;
    const char* error;
  };
  // A command has three accepted forms: a bare name, an absolute path, and wsl: with a
  // distribution and an absolute path inside it. The refused WSL rows break one part each, the
  // first with a relative path and the second with a distribution name that starts with a dash.
  const Case cases[] = {
      {{{"command", "aider"}}, "displayName is required."},
      {with({{"displayName", "   "}}), "displayName must be 1 to 100 characters."},
      {with({{"displayName", std::string(101, 'a')}}), "displayName must be 1 to 100 characters."},
      {{{"displayName", "Aider"}}, "command is required."},
      {with({{"command", " "}}), "command is required."},
      {with({{"command", "aider\u001b[2J"}}), "command must not hold control characters."},
      {with({{"command", "ai\nder"}}), "command must not hold control characters."},
      {with({{"command", "bin/aider"}}), "command must be a program name found on PATH, an absolute path"},
      {with({{"command", "./aider"}}), "command must be a program name found on PATH, an absolute path"},
      {with({{"command", "wsl:Ubuntu:usr/bin/aider"}}), "command must be a program name found on PATH"},
      {with({{"command", "wsl:-bad:/usr/bin/aider"}}), "command must be a program name found on PATH"},
      {with({{"argsTemplate", "--yes"}}), "argsTemplate must be a list of texts."},
      {with({{"argsTemplate", {"--yes", 3}}}), "argsTemplate must be a list of texts."},
      {with({{"argsTemplate", sixty_five}}), "argsTemplate may hold at most 64 arguments."},
      {with({{"argsTemplate", {"--in={{prompt}}", "--out={{output}}"}}}),
       "argsTemplate holds the unknown marker {{output}};"},
      {with({{"argsTemplate", {"{{ prompt }}"}}}), "argsTemplate holds the unknown marker {{ prompt }};"},
      {with({{"healthCheckArgs", sixty_five}}), "healthCheckArgs may hold at most 64 arguments."},
      {with({{"outputFormat", "xml"}}), "outputFormat must be \"text\", \"json\" or \"ndjson\"."},
      {with({{"capabilities", {{"streaming", "yes"}}}}), "capabilities.streaming must be true or false."},
      {with({{"capabilities", true}}), "capabilities must be an object of four booleans."},
      {with({{"enabled", "no"}}), "enabled must be true or false."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.body.dump());
    HttpAnswer answer = add_agent(test.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(answer.json()["error"].get<std::string>().find(test.error), std::string::npos) << answer.body;
  }
  // The list is still empty, so none of the refused bodies left a partly filled agent behind.
  EXPECT_EQ(read("/api/agents/custom")["data"], json::array());

  // Both other forms of a command, a name of 100 characters (two bytes each) and 64 arguments fit.
  std::string hundred_umlauts;
  for (int i = 0; i < 100; ++i) hundred_umlauts += "\xc3\xa4";
  for (const json& body :
       {with({{"command", "/opt/tools/aider"}}), with({{"command", "wsl:Ubuntu-22.04:/usr/bin/aider"}}),
        with({{"displayName", hundred_umlauts}}),
        with({{"argsTemplate", std::vector<std::string>(64, "--x")}})}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(add_agent(body).status, 201);
  }
}

TEST_F(AgentSettingsApiTest, ACustomAgentIsCreatedReplacedSwitchedAndRemoved) {
  // The body mixes values that are kept with values that are tidied. Name and command lose the
  // blanks around them, a blank contextFile becomes null, and the two capabilities left out are
  // stored as false.
  HttpAnswer created = add_agent({{"displayName", "  Aider GPT-4 "},
                                  {"command", " aider "},
                                  {"argsTemplate", {"--message", "{{prompt}}", "--yes"}},
                                  {"outputFormat", "ndjson"},
                                  {"contextFile", "  "},
                                  {"healthCheckArgs", nullptr},
                                  {"capabilities", {{"streaming", true}, {"fileEditing", true}}}});
  ASSERT_EQ(created.status, 201) << created.body;
  json agent = created.json();
  std::string id = agent["id"];
  EXPECT_TRUE(is_plain_id(id));
  // The whole answer is compared, which also fixes that a new agent is enabled when the body does
  // not say so.
  EXPECT_EQ(agent,
            (json{{"id", id},
                  {"displayName", "Aider GPT-4"},
                  {"command", "aider"},
                  {"argsTemplate", {"--message", "{{prompt}}", "--yes"}},
                  {"outputFormat", "ndjson"},
                  {"contextFile", nullptr},
                  {"healthCheckArgs", nullptr},
                  {"capabilities",
                   {{"streaming", true}, {"resume", false}, {"fileEditing", true}, {"webSearch", false}}},
                  {"enabled", true}}));
  EXPECT_EQ(read("/api/agents/custom")["data"], json::array({agent}));

  const std::string address = "/api/agents/custom/" + id;
  // A body with enabled alone is a switch and not a replacement, so it needs neither a name nor a
  // command. The read below shows the other fields unchanged.
  HttpAnswer off = send_json(port(), http::verb::put, address, {{"enabled", false}});
  ASSERT_EQ(off.status, 200) << off.body;
  agent["enabled"] = false;
  EXPECT_EQ(read("/api/agents/custom")["data"][0], agent);

  // A whole body replaces every field; leaving `enabled` out keeps the switch as it is.
  HttpAnswer replaced = send_json(port(), http::verb::put, address,
                                  {{"displayName", "Aider"},
                                   {"command", "/usr/local/bin/aider"},
                                   {"contextFile", "AGENT.md"},
                                   {"healthCheckArgs", json::array()}});
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  json stored = read("/api/agents/custom")["data"][0];
  EXPECT_EQ(stored["command"], "/usr/local/bin/aider");
  // The new body has no argsTemplate, so the three arguments stored before are gone instead of
  // being kept.
  EXPECT_EQ(stored["argsTemplate"], json::array());
  EXPECT_EQ(stored["outputFormat"], "text");
  EXPECT_EQ(stored["contextFile"], "AGENT.md");
  // An empty list is stored as such and not turned into null. The two differ, because an agent
  // with null is checked with --version, as the test run below shows.
  EXPECT_EQ(stored["healthCheckArgs"], json::array());
  EXPECT_EQ(stored["capabilities"]["streaming"], false);
  EXPECT_EQ(stored["enabled"], false);
  // Replacing goes through the same checks as creating, so an empty name is refused here too.
  EXPECT_EQ(send_json(port(), http::verb::put, address, {{"displayName", ""}, {"command", "x"}}).status, 400);

  EXPECT_EQ(send_request(port(), http::verb::delete_, address, bearer()).status, 200);
  EXPECT_EQ(read("/api/agents/custom")["data"], json::array());

  // The first id was valid until the deletion just above. The other two hold an encoded slash and
  // an encoded blank, and must end as not found on each of the three routes.
  for (const std::string& unknown : {id, std::string("..%2Fprofile-default"), std::string("a%20b")}) {
    SCOPED_TRACE(unknown);
    const std::string other = "/api/agents/custom/" + unknown;
    EXPECT_EQ(send_json(port(), http::verb::put, other, {{"enabled", true}}).status, 404);
    EXPECT_EQ(send_request(port(), http::verb::delete_, other, bearer()).status, 404);
    EXPECT_EQ(send_json(port(), http::verb::post, other + "/test", json::object()).status, 404);
  }
}

TEST_F(AgentSettingsApiTest, TheTestRunsTheCommandInAScratchFolderAndReportsHowItEnded) {
  fs::path seen = folder_.path() / "seen.txt";
  struct Case {
    const char* name;
    std::string script;
    json health_check_args;
    bool ok;
    std::string message;
  };
  // With null as its check arguments the tool gets --version; a list of its own replaces that.
  // Output is used as the message on success, is put behind the status on failure, and when there
  // is none the status stands alone. A tool that runs out of time is reported by the limit
  // instead.
  const Case cases[] = {
      {"prints its arguments", "echo \"args: $*\"", nullptr, true, "args: --version"},
      {"own check arguments", "echo \"args: $*\"", {"check", "--quiet now"}, true, "args: check --quiet now"},
      {"says nothing", "exit 0", nullptr, true, "Exited with status 0."},
      {"exits 3", "echo 'not signed in'\nexit 3", nullptr, false, "Exited with status 3: not signed in"},
      {"exits 3 silently", "exit 3", json::array(), false, "Exited with status 3."},
      {"sleeps", "sleep 30", nullptr, false, "Stopped after 600 ms without finishing."},
      {"ignores SIGTERM", "trap '' TERM\nsleep 30", nullptr, false,
       "Stopped after 600 ms without finishing."},
      {"starts where it is put", "pwd > '" + seen.string() + "'\necho ok", nullptr, true, "ok"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each row overwrites the same file but registers a new agent, so the check arguments of an
    // earlier row have no effect on it.
    fs::path tool = write_script(tools() / "tool", test.script);
    std::string id = added_agent({{"displayName", test.name},
                                  {"command", tool.string()},
                                  {"healthCheckArgs", test.health_check_args}});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(test_agent(id), (json{{"ok", test.ok}, {"message", test.message}}));
    // The sleeping scripts would take 30 seconds if left alone. Five seconds leaves room for a
    // slow machine and still fails if a tool that ignores SIGTERM is waited for to its end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  std::string scratch = file_text(seen);
  // This removes the newline that pwd writes. It needs a text that is not empty, so the row that
  // writes the file must have run before.
  scratch.pop_back();
  // The tool must not start in the working folder of the test process, where its files could end
  // up among others.
  EXPECT_NE(fs::path(scratch), fs::current_path());
  EXPECT_FALSE(fs::exists(scratch)) << "the scratch folder was left behind";
}

TEST_F(AgentSettingsApiTest, TheTestKeepsAtMostFourKibibytesOfOutput) {
  // The script writes 100000 letters, more than a Linux pipe holds by default, and then ends the
  // line.
  fs::path tool = write_script(tools() / "flood", "head -c 100000 /dev/zero | tr '\\0' 'v'\necho");
  std::string id = added_agent({{"displayName", "Flood"}, {"command", tool.string()}});
  json result = test_agent(id);
  // The tool has to finish normally although most of its output is dropped. If reading stopped at
  // the limit with the pipe left open, the script would block on writing and be stopped for its
  // time.
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["message"], std::string(check_output_limit, 'v'));
}

TEST_F(AgentSettingsApiTest, AWslAgentIsNotStartedByItsTestNorOfferedToTheRunner) {
  std::string id = added_agent({{"displayName", "In WSL"}, {"command", "wsl:Ubuntu:/usr/bin/tool"}});
  // The answer has status 200 with ok set to false: the request itself worked, and the reason is
  // told in the message.
  EXPECT_EQ(test_agent(id), (json{{"ok", false}, {"message", "WSL agents run only on Windows."}}));

  auto database = Database::open(data_folder() / database_file_name);
  ASSERT_TRUE(database) << database.error();
  // This asks the stored data directly instead of going through the server, so the refusal does
  // not depend on the test route above.
  EXPECT_EQ(refusal(startable_custom_agent(**database, id)), "WSL agents run only on Windows.");
  EXPECT_EQ(refusal(startable_custom_agent(**database, "agent-unknown")),
            "There is no custom agent agent-unknown.");

  std::string tool = added_agent({{"displayName", "Helper"}, {"command", "helper"}});
  // An enabled agent that is not in WSL is accepted first, so the refusal below can come just from
  // the switch.
  EXPECT_TRUE(startable_custom_agent(**database, tool).has_value());
  send_json(port(), http::verb::put, "/api/agents/custom/" + tool, {{"enabled", false}});
  // The reason names the agent by its display name, while the one for an unknown id can give no
  // more than the id.
  EXPECT_EQ(refusal(startable_custom_agent(**database, tool)), "The custom agent \"Helper\" is disabled.");
}

TEST(ToolCheck, AProgramThatCannotStartIsReportedNotThrown) {
  // The function is called directly, without a server. The path does not exist, so the start
  // itself fails and there is no exit status to report.
  ToolCheck check = check_tool({"/nonexistent/kestrune-tool", "--version"},
                               {std::chrono::milliseconds(1000), std::chrono::milliseconds(0), std::nullopt});
  EXPECT_FALSE(check.ok);
  // Just the beginning is compared, which leaves the wording of the cause open.
  EXPECT_TRUE(check.message.starts_with("Cannot start /nonexistent/kestrune-tool")) << check.message;
}

TEST_F(AgentSettingsApiTest, ProfilesAreCreatedMadeDefaultAndChangedStageByStage) {
  HttpAnswer created = send_json(port(), http::verb::post, "/api/profiles", {{"name", "  Fast lane "}});
  ASSERT_EQ(created.status, 201) << created.body;
  json profile = created.json();
  std::string id = profile["id"];
  EXPECT_EQ(profile["name"], "Fast lane");
  EXPECT_EQ(profile["is_default"], 0);
  // Every stage of the pipeline has a pair of fields built from its name. A new profile fills the
  // agents with claude and leaves the models null.
  for (std::string_view stage : pipeline_stages) {
    EXPECT_EQ(profile[std::string(stage) + "_agent"], "claude");
    EXPECT_TRUE(profile[std::string(stage) + "_model"].is_null());
  }
  for (const json& name : {json("   "), json(std::string(101, 'n')), json(nullptr), json(5)}) {
    SCOPED_TRACE(name.dump());
    EXPECT_EQ(send_json(port(), http::verb::post, "/api/profiles", {{"name", name}}).status, 400);
  }

  // The ids of all default profiles are collected, so the comparisons below notice two defaults at
  // once as well as none.
  auto defaults = [&] {
    std::vector<std::string> found;
    json list = read("/api/profiles")["data"];
    for (const json& entry : list)
      if (entry["is_default"] == 1) found.push_back(entry["id"]);
    return found;
  };
  ASSERT_EQ(
      send_json(port(), http::verb::post, "/api/profiles/" + id + "/set-default", json::object()).status,
      200);
  // Setting the new profile must also clear the old default, or the list would hold two ids.
  EXPECT_EQ(defaults(), std::vector<std::string>{id});
  ASSERT_EQ(
      send_json(port(), http::verb::post, "/api/profiles/profile-default/set-default", json::object()).status,
      200);
  EXPECT_EQ(defaults(), std::vector<std::string>{"profile-default"});
  EXPECT_EQ(
      send_json(port(), http::verb::post, "/api/profiles/profile-none/set-default", json::object()).status,
      404);
  // A request for an unknown profile must fail before the current default is cleared, otherwise no
  // default would be left.
  EXPECT_EQ(defaults(), std::vector<std::string>{"profile-default"});

  const std::string address = "/api/profiles/" + id;
  // One field is enough for a change. The request names it specAgent, while the answer calls it
  // spec_agent.
  HttpAnswer one = send_json(port(), http::verb::patch, address, {{"specAgent", "gemini"}});
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.json()["spec_agent"], "gemini");

  std::string custom = added_agent({{"displayName", "Helper"}, {"command", "helper"}});
  // Seven stages with an agent and a model each make fourteen keys. The agents include a built-in
  // one, a cloud one and the id of a custom agent added just before, and null is a valid model.
  json all = {{"specAgent", "codex"},
              {"specModel", "o3"},
              {"specReviewerAgent", "cloud:kimi-k2.5"},
              {"specReviewerModel", nullptr},
              {"testSpecAgent", custom},
              {"testSpecModel", nullptr},
              {"securitySpecAgent", "claude"},
              {"securitySpecModel", "claude-opus-4-7"},
              {"implementAgent", "gemini"},
              {"implementModel", "gemini-2.5-pro"},
              {"frontendAgent", "claude"},
              {"frontendModel", nullptr},
              {"verifyAgent", "codex"},
              {"verifyModel", "gpt-5-codex"}};
  HttpAnswer fourteen = send_json(port(), http::verb::patch, address, all);
  ASSERT_EQ(fourteen.status, 200) << fourteen.body;
  // The new profile is the second entry of the list, next to profile-default; the refused names
  // above must not have added others.
  json changed = read("/api/profiles")["data"][1];
  EXPECT_EQ(changed["spec_agent"], "codex");
  EXPECT_EQ(changed["spec_model"], "o3");
  EXPECT_EQ(changed["spec_reviewer_agent"], "cloud:kimi-k2.5");
  EXPECT_EQ(changed["test_spec_agent"], custom);
  EXPECT_EQ(changed["security_spec_model"], "claude-opus-4-7");
  EXPECT_EQ(changed["verify_model"], "gpt-5-codex");
  // The answer to the change has to match what a later read returns, so a caller can use it
  // without reading again.
  EXPECT_EQ(fourteen.json(), changed);

  struct Case {
    json body;
    unsigned status;
  };
  // A model may be null but not empty, while an agent may not be null. The cloud: prefix needs a
  // plain model name behind it, and spec_agent is refused because requests do not use the spelling
  // of the answers.
  const Case refusals[] = {
      {json::object(), 400},
      {{{"specAgent", "aider"}}, 400},
      {{{"specAgent", "cloud:"}}, 400},
      {{{"specAgent", "cloud:../x"}}, 400},
      {{{"specAgent", nullptr}}, 400},
      {{{"specModel", ""}}, 400},
      {{{"specModel", 4}}, 400},
      {{{"spec_agent", "claude"}}, 400},
      {{{"colour", "blue"}}, 400},
      // One bad key spoils the whole change.
      {{{"verifyAgent", "claude"}, {"implementAgent", "nobody"}}, 400},
  };
  for (const Case& test : refusals) {
    SCOPED_TRACE(test.body.dump());
    EXPECT_EQ(send_json(port(), http::verb::patch, address, test.body).status, test.status);
  }
  // The whole profile is compared with its state before the refusals. In the mixed row verifyAgent
  // is valid and would have changed codex to claude, so storing keys one at a time would show
  // here.
  EXPECT_EQ(read("/api/profiles")["data"][1], changed);
  // The body is valid, so the 404 comes from the unknown profile and not from the change.
  EXPECT_EQ(
      send_json(port(), http::verb::patch, "/api/profiles/profile-none", {{"specAgent", "claude"}}).status,
      404);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
