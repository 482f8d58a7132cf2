// claude, codex and gemini at their pinned versions (tools/agent-clis), run by the server against
// the loopback stand-in of their model services (tests/agents/model_stand_in.py), each in a fresh
// home of its own: a write mission leaves the file the model's tool call created in its commit,
// with the call in the tool activity and the stand-in's usage on the record, and its text reaches
// /ws before the run ends; a read-only mission changes nothing; with no model service the run
// fails with the tool's own words. The sessions each CLI keeps are found and read, and a session
// taken over goes on as the CLI's own in a chat that counts only what its replies used.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/record_ids.h"
#include "tests/sidecar/support/child_process.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path cli_folder = fs::path(KESTRUNE_SOURCE_FOLDER) / "tools/agent-clis/node_modules/.bin";
// What the stand-in reports for every request it answers: input tokens, of them read from the
// cache, written to the cache (Anthropic's API only), and output tokens.
constexpr std::int64_t stand_in_input_tokens = 2468;
constexpr std::int64_t stand_in_cache_read_tokens = 1200;
constexpr std::int64_t stand_in_cache_write_tokens = 300;
constexpr std::int64_t stand_in_output_tokens = 112;

std::string cli_run_command(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, count);
  ::pclose(pipe);
  return output;
}

bool is_within(const fs::path& path, const fs::path& folder) {
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

// codex will not set up its sandbox helper from a home under the system's temporary folder, where
// the build folder of a clone in /tmp lies: the homes then go to the user's cache folder.
fs::path agent_homes() {
  const fs::path built = fs::weakly_canonical(KESTRUNE_AGENT_HOMES);
  for (const fs::path& temporary : {fs::temp_directory_path(), fs::path("/tmp")}) {
    if (is_within(built, fs::weakly_canonical(temporary))) {
      const passwd* user = ::getpwuid(::getuid());
      const fs::path home = user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "/var/tmp";
      return home / ".cache" / "kestrune-test-agent-homes";
    }
  }
  return built;
}

class AgentClisTest : public JsonApiTest {
 protected:
  void SetUp() override {
    for (const char* cli : {"claude", "codex", "gemini"}) {
      if (!fs::exists(cli_folder / cli)) GTEST_SKIP() << cli << " is not installed: run make deps";
    }
    stand_in_ = std::make_unique<ChildProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{std::string(KESTRUNE_SOURCE_FOLDER) + "/tests/agents/model_stand_in.py"},
        std::map<std::string, std::string>{});
    stand_in_port_ = stand_in_->read_stdout_line();
    ASSERT_FALSE(stand_in_port_.empty()) << stand_in_->read_all_stderr();
    home_ = agent_homes() / std::to_string(::getpid());
    fs::remove_all(home_);
    fs::create_directories(home_);
    write_file(home_ / ".gemini" / "settings.json",
               R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})");
    point_at(stand_in_port_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("CODEX_HOME", (home_ / ".codex").c_str(), 1);
    ::setenv("ANTHROPIC_API_KEY", "stand-in-key", 1);
    ::setenv("GEMINI_API_KEY", "stand-in-key", 1);
    ::setenv("STAND_IN_API_KEY", "stand-in-key", 1);
    // One attempt: a test of a missing service should not wait out the retries.
    ::setenv("CLAUDE_CODE_MAX_RETRIES", "0", 1);
    // A backtrace would bury codex's one-line errors.
    ::unsetenv("RUST_BACKTRACE");
    EventStreamSettings stream;
    stream.ping_interval = std::chrono::hours(1);
    stream.history_size = 5000;
    use_agent_clis(cli_folder.string() + ":/usr/bin:/bin");
    start({}, {}, stream);
  }

  void TearDown() override {
    if (stand_in_) {
      stand_in_->close_stdin();
      stand_in_->wait();
    }
    std::error_code error;
    if (!home_.empty()) {
      fs::remove_all(home_, error);
      fs::remove(home_.parent_path(), error);  // only once no other test's home is left in it
    }
  }

  // Where every CLI finds its model service from now on.
  void point_at(const std::string& port) {
    std::string origin = "http://127.0.0.1:" + port;
    ::setenv("ANTHROPIC_BASE_URL", origin.c_str(), 1);
    ::setenv("GOOGLE_GEMINI_BASE_URL", origin.c_str(), 1);
    write_file(home_ / ".codex" / "config.toml",
               "model = \"stand-in\"\nmodel_provider = \"stand-in\"\n\n[model_providers.stand-in]\n"
               "name = \"stand-in\"\nbase_url = \"" +
                   origin +
                   "/v1\"\nenv_key = \"STAND_IN_API_KEY\"\nwire_api = \"responses\"\n"
                   "supports_websockets = false\nrequest_max_retries = 0\nstream_max_retries = 0\n");
  }

  void release_slow_answer() {
    send_json(static_cast<std::uint16_t>(std::stoi(stand_in_port_)), http::verb::post, "/release",
              json::object());
  }

  std::string project(const fs::path& folder) {
    fs::create_directories(folder);
    write_file(folder / "README.md", "# Project\n");
    EXPECT_EQ(std::system(("cd '" + folder.string() + "' && git init -q -b main && git add -A && " +
                           "git -c user.name=T -c user.email=t@t commit -qm first")
                              .c_str()),
              0);
    HttpAnswer created =
        send(http::verb::post, "/api/projects", {{"name", "p"}, {"directory", folder.string()}});
    EXPECT_EQ(created.status, 201u) << created.body;
    return created.json()["id"];
  }

  std::string launch(const json& body) {
    HttpAnswer answer = send(http::verb::post, "/api/missions", body);
    EXPECT_EQ(answer.status, 201u) << answer.body;
    return answer.json().value("id", "");
  }

  json ended(const std::string& id) {
    json mission;
    for (auto deadline = std::chrono::steady_clock::now() + 180s;
         std::chrono::steady_clock::now() < deadline;) {
      mission = read("/api/missions/" + id);
      if (mission["status"] != "running") return mission;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "mission " << id << " did not end: " << mission.dump();
    return mission;
  }

  // As until(), with the time a few runs of real CLIs take.
  json waited(const std::string& target, const std::function<bool(const json&)>& done) {
    json answer;
    for (auto deadline = std::chrono::steady_clock::now() + 180s;
         std::chrono::steady_clock::now() < deadline;) {
      answer = read(target);
      if (done(answer)) return answer;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "waited in vain on " << target << ": " << answer.dump();
    return answer;
  }

  // A server whose PATH holds only `clis` of the pinned ones (and the system's folders).
  void restart_with_only(const std::vector<std::string>& clis) {
    server_.reset();
    fs::path bin = folder_.path() / ("bin-" + std::to_string(++restarts_));
    fs::create_directories(bin);
    for (const std::string& cli : clis) fs::create_symlink(fs::canonical(cli_folder / cli), bin / cli);
    EventStreamSettings stream;
    stream.ping_interval = std::chrono::hours(1);
    use_agent_clis(bin.string() + ":/usr/bin:/bin");
    start({}, {}, stream);
  }

  std::unique_ptr<ChildProcess> stand_in_;
  std::string stand_in_port_;
  fs::path home_;
  int restarts_ = 0;
};

TEST_F(AgentClisTest, EachCliEditsStreamsReportsItsUsageAndToolCallsReadsOnlyAndSaysWhyItFailed) {
  struct Case {
    const char* cli;
    const char* tool;
    const char* offline_error;  // in the run's error once no model service answers; none: not tried
    // The run's figures for each request the stand-in answered, as the ledger counts them: input
    // apart from the cache, cache reads, cache writes. Anthropic's API reports the cache apart
    // from the input; the other two count the cache reads in it.
    RunUsage per_request;
    bool reports_cost;  // the tool prices its run itself
  };
  const Case cases[] = {
      {"claude",
       "Write",
       "API Error: Connection refused",
       {stand_in_input_tokens, stand_in_output_tokens, stand_in_cache_read_tokens,
        stand_in_cache_write_tokens},
       true},
      {"codex",
       "command_execution",
       "Connection failed: error sending request",
       {stand_in_input_tokens - stand_in_cache_read_tokens, stand_in_output_tokens,
        stand_in_cache_read_tokens, 0},
       false},
      {"gemini",
       "write_file",
       "fetch failed",
       {stand_in_input_tokens - stand_in_cache_read_tokens, stand_in_output_tokens,
        stand_in_cache_read_tokens, 0},
       false},
  };
  fs::path folder = folder_.path() / "project";
  std::string project_id = project(folder);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.cli);
    point_at(stand_in_port_);

    WebSocketClient events(port(), bearer());
    ASSERT_TRUE(events.ping_until_pong());
    // The ledger's period from here holds the write mission's run alone until the next launch.
    const std::string since = now_iso8601();
    std::string writing = launch({{"intent", "Add the note [slow]"},
                                  {"projectId", project_id},
                                  {"sandboxWrite", true},
                                  {"adapter", test.cli}});
    // The answer's first part is on /ws while the stand-in still holds back the rest.
    bool streamed = false;
    while (!streamed) {
      auto text = events.receive_text_within(120s);
      ASSERT_TRUE(text) << "no live text of " << writing;
      json event = json::parse(*text);
      if (event.value("runId", "") != writing) continue;
      ASSERT_NE(event["type"], "agent:complete");
      ASSERT_NE(event["type"], "agent:error") << event.dump();
      streamed =
          event["type"] == "agent:stdout" && event.dump().find("Created agent-note.txt") != std::string::npos;
    }
    release_slow_answer();
    json mission = ended(writing);
    ASSERT_EQ(mission["status"], "complete") << mission.dump();
    EXPECT_NE(mission.dump().find("Created agent-note.txt in the working folder."), std::string::npos)
        << mission.dump();
    // Nothing warns of approvals that no one is there to give.
    EXPECT_EQ(mission.dump().find("approval"), std::string::npos) << mission.dump();
    // A tool that refused to work says why in its transcript.
    EXPECT_EQ(cli_run_command("git -C '" + folder.string() + "' diff --name-only main kestrune/" + writing),
              "agent-note.txt\n")
        << read("/api/agents/" + writing + "/transcript").dump();
    // The stand-in's own figures, for as many requests as the tool sent, not an estimate.
    const std::int64_t requests = mission["tokens_out"].get<std::int64_t>() / stand_in_output_tokens;
    EXPECT_GT(requests, 0);
    const RunUsage& each = test.per_request;
    EXPECT_EQ(mission["tokens_in"], requests * each.tokens_in);
    EXPECT_EQ(mission["tokens_out"], requests * each.tokens_out);
    json cost = read("/api/ledger/cost?since=" + since)["byAdapter"];
    ASSERT_EQ(cost.size(), 1u) << cost.dump();
    EXPECT_EQ(cost[test.cli]["tokens"], requests * (each.tokens_in + each.tokens_out));
    json cache = read("/api/ledger/efficiency?since=" + since)["overall"];
    EXPECT_EQ(cache["totalCacheReadTokens"], requests * each.cache_read);
    EXPECT_EQ(cache["totalInputTokens"], requests * (each.tokens_in + each.cache_read + each.cache_write));
    ASSERT_TRUE(cost[test.cli]["cost"].is_number()) << cost.dump();
    if (test.reports_cost) {
      // The price the tool put on its run, as it did on the same exchange recorded in
      // claude-edit.jsonl.
      EXPECT_NEAR(cost[test.cli]["cost"].get<double>(), 0.027704, 1e-9);
    }
    // The transcript shows what the agent said and did, never the tool's raw events.
    const json transcript = read("/api/agents/" + writing + "/transcript");
    for (const json& line : transcript["data"])
      EXPECT_FALSE(json::parse(line["content"].get<std::string>(), nullptr, false).is_object())
          << line.dump();
    json activity = read("/api/observatory/activity");
    bool called = false;
    for (const json& call : activity["recentToolCalls"])
      called = called ||
               (call["run_id"] == writing && call["tool_name"] == test.tool && call["status"] == "success");
    EXPECT_TRUE(called) << activity.dump();

    std::string reading =
        launch({{"intent", "Add the note"}, {"projectId", project_id}, {"adapter", test.cli}});
    EXPECT_EQ(ended(reading)["status"], "complete");
    // Whatever the model asked for, nothing was written: a write is refused or not offered at all.
    const json reading_activity = read("/api/observatory/activity");
    for (const json& call : reading_activity["recentToolCalls"]) {
      if (call["run_id"] == reading) {
        EXPECT_EQ(call["status"], "error") << call.dump();
      }
    }
    auto branch = [&] {
      return cli_run_command("git -C '" + folder.string() + "' branch --list 'kestrune/" + reading + "'");
    };
    for (int tries = 0; tries < 400 && !branch().empty(); ++tries) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(branch(), "");
    EXPECT_EQ(cli_run_command("git -C '" + folder.string() + "' status --porcelain"), "");

    if (test.offline_error == nullptr) continue;
    point_at("1");
    std::string failing =
        launch({{"intent", "Add the note"}, {"projectId", project_id}, {"adapter", test.cli}});
    json failed = ended(failing);
    EXPECT_EQ(failed["status"], "failed");
    ASSERT_TRUE(failed["error"].is_string()) << failed.dump();
    EXPECT_NE(failed["error"].get<std::string>().find(test.offline_error), std::string::npos)
        << failed.dump();
    EXPECT_EQ(failed["tokens_in"], 0);
    EXPECT_EQ(failed["tokens_out"], 0);
  }
}

TEST_F(AgentClisTest, AGoalWithTheDefaultsGoesToTheOneCliInstalledAndToTheDemoAgentAtNoCostWhereThereIsNone) {
  struct Case {
    std::vector<std::string> installed;
    const char* agent;      // what every run of the goal is recorded as
    const char* committed;  // the file the goal's work leaves on main
  };
  const Case cases[] = {
      {{"codex"}, "codex", "agent-note.txt"},
      {{"gemini"}, "gemini", "agent-note.txt"},
      {{}, "demo", "kestrune-demo-change.md"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.agent);
    restart_with_only(test.installed);
    const std::string since = now_iso8601();
    fs::path folder = folder_.path() / (std::string("project-") + test.agent);
    std::string project_id = project(folder);
    std::string first = cli_run_command("git -C '" + folder.string() + "' rev-parse main");
    first.pop_back();
    HttpAnswer created =
        send(http::verb::post, "/api/goals", {{"title", "Add the note"}, {"projectId", project_id}});
    ASSERT_EQ(created.status, 201u) << created.body;
    std::string goal = created.json()["id"];
    ASSERT_EQ(send(http::verb::post, "/api/goals/" + goal + "/start").status, 200u);
    json specs = waited("/api/specs?goalId=" + goal, [](const json& answer) {
      return answer["data"].size() == 3 &&
             std::ranges::all_of(answer["data"], [](const json& spec) { return spec["status"] != "draft"; });
    })["data"];
    for (const json& spec : specs) {
      ASSERT_EQ(spec["status"], "pending_review") << spec.dump();
      ASSERT_EQ(send(http::verb::post, "/api/specs/" + spec["id"].get<std::string>() + "/approve").status,
                200u);
    }
    json task = waited("/api/tasks?goalId=" + goal, [](const json& answer) {
      return answer["data"].size() == 1 && answer["data"][0]["status"] != "pending" &&
             answer["data"][0]["status"] != "running";
    })["data"][0];
    ASSERT_EQ(task["status"], "awaiting_review") << task.dump();
    EXPECT_EQ(task["assigned_adapter"], test.agent);
    ASSERT_EQ(send(http::verb::patch, "/api/tasks/" + task["id"].get<std::string>(), {{"status", "approved"}})
                  .status,
              200u);
    const json ended = waited("/api/goals/" + goal, [](const json& answer) {
      return answer["status"] == "done" || answer["status"] == "failed";
    });
    // A goal that failed says which of its runs failed and what the tool said.
    ASSERT_EQ(ended["status"], "done") << ended.dump() << "\n" << read("/api/agents?limit=500").dump();

    EXPECT_EQ(cli_run_command("git -C '" + folder.string() + "' diff --name-only " + first + " main"),
              std::string(test.committed) + "\n");
    // Every run of the goal (its specs, its task, its check) is the agent's.
    std::set<std::string> agents;
    const json runs = read("/api/agents?limit=500");
    for (const json& run : runs["data"]) {
      if (run["startedAt"].get<std::string>() >= since) agents.insert(run["adapter"].get<std::string>());
    }
    EXPECT_EQ(agents, std::set<std::string>{test.agent});
    // The ledger counts the goal's runs as the agent's, the demo agent's at no cost.
    json cost = read("/api/ledger/cost?since=" + since)["byAdapter"];
    ASSERT_EQ(cost.size(), 1u) << cost.dump();
    ASSERT_TRUE(cost.contains(test.agent)) << cost.dump();
    if (test.installed.empty()) {
      EXPECT_EQ(cost[test.agent]["cost"], 0) << cost.dump();
      continue;
    }
    // The tool's requests went to the stand-in: its figures, not an estimate.
    EXPECT_EQ(cost[test.agent]["tokens"].get<std::int64_t>() %
                  (stand_in_input_tokens - stand_in_cache_read_tokens + stand_in_output_tokens),
              0)
        << cost.dump();

    // A stage of the user's own profile that names a CLI they do not have fails at once, saying so.
    std::string missing = test.agent == std::string("codex") ? "gemini" : "codex";
    json profile = send(http::verb::post, "/api/profiles", {{"name", "mine"}}).json();
    EXPECT_EQ(profile["implement_agent"], test.agent);
    ASSERT_EQ(
        send(http::verb::patch, "/api/profiles/" + profile["id"].get<std::string>(), {{"specAgent", missing}})
            .status,
        200u);
    std::string other =
        send(http::verb::post, "/api/goals",
             {{"title", "Add the note"}, {"projectId", project_id}, {"pipelineProfileId", profile["id"]}})
            .json()["id"];
    HttpAnswer refused = send(http::verb::post, "/api/goals/" + other + "/start");
    EXPECT_NE(
        refused.body.find(missing + " is not installed; the agent CLIs installed are: " + test.agent + "."),
        std::string::npos)
        << refused.body;
    EXPECT_EQ(read("/api/goals/" + other)["status"], "failed");
    const json refused_specs = read("/api/specs?goalId=" + other);
    ASSERT_FALSE(refused_specs["data"].empty());
    EXPECT_NE(refused_specs["data"][0]["run_error"].dump().find(missing + " is not installed"),
              std::string::npos)
        << refused_specs.dump();
  }
}

TEST_F(AgentClisTest, EachCliSessionIsFoundWithItsFolderAndMessagesAndATakenOverSessionGoesOnWhereItLeftOff) {
  struct Case {
    const char* cli;
    const char* command;  // run in the project folder, the prompt on standard input
    const char* tool;
  };
  const Case cases[] = {
      {"claude", "claude -p --permission-mode acceptEdits", "Write"},
      {"codex", "codex exec --sandbox workspace-write --disable unbounded_connection_retries -",
       "exec_command"},
      {"gemini", "gemini --skip-trust --approval-mode auto_edit", "write_file"},
  };
  fs::path folder = folder_.path() / "project";
  project(folder);
  std::map<std::string, std::string> taken_over;  // the session found of each CLI
  for (const Case& test : cases) {
    SCOPED_TRACE(test.cli);
    std::string said = cli_run_command("cd '" + folder.string() + "' && echo 'Add the note' | '" +
                                       cli_folder.string() + "'/" + test.command + " 2>&1");
    EXPECT_NE(said.find("Created agent-note.txt"), std::string::npos) << said;
    cli_run_command("git -C '" + folder.string() + "' clean -fdq");

    json found;
    const json discovered = read("/api/sessions/discover?limit=200");
    for (const json& session : discovered["sessions"])
      if (session["adapter"] == test.cli) found = session;
    ASSERT_TRUE(found.is_object()) << discovered.dump();
    EXPECT_EQ(found["projectDir"], folder.string());
    EXPECT_EQ(found["summary"], "Add the note");
    json messages =
        read("/api/sessions/" + std::string(test.cli) + "/" + found["id"].get<std::string>())["messages"];
    auto has = [&](std::string_view role, std::string_view content, std::string_view tool) {
      return std::ranges::any_of(messages, [&](const json& message) {
        return message["role"] == role && message.value("content", "").starts_with(content) &&
               message.value("toolName", "") == tool;
      });
    };
    EXPECT_TRUE(has("user", "Add the note", "")) << messages.dump();
    EXPECT_TRUE(has("assistant", "", test.tool)) << messages.dump();
    EXPECT_TRUE(has("assistant", "Created agent-note.txt in the working folder.", "")) << messages.dump();
    taken_over[test.cli] = found["id"];
  }

  // A take-over's chat resumes the claude or codex session in the task's worktree, at the chat's own
  // edit level (codex's id after "--"): the session
  // itself holds the new turn, the reply reaches the chat, and the reply's usage is its own one
  // request, not the resumed session's running totals.
  const std::map<std::string, RunUsage> reply_usage = {
      {"claude", {stand_in_input_tokens, stand_in_output_tokens}},
      {"codex", {stand_in_input_tokens - stand_in_cache_read_tokens, stand_in_output_tokens}}};
  const std::string since = now_iso8601();
  for (const auto& [cli, usage] : reply_usage) {
    SCOPED_TRACE(cli + " take-over");
    const std::string& session_id = taken_over[cli];
    ASSERT_FALSE(session_id.empty());
    HttpAnswer imported =
        send(http::verb::post, "/api/sessions/import",
             {{"adapter", cli}, {"sessionId", session_id}, {"projectDir", folder.string()}});
    ASSERT_EQ(imported.status, 201u) << imported.body;
    std::string task_id = imported.json()["taskId"];
    WebSocketClient events(port(), bearer());
    ASSERT_TRUE(events.ping_until_pong());
    ASSERT_EQ(
        send(http::verb::post, "/api/chat/" + task_id + "/start", {{"message", "Where were we?"}}).status,
        200u);
    std::string reply;
    while (reply.empty()) {
      auto text = events.receive_text_within(120s);
      ASSERT_TRUE(text) << "no reply in the chat of " << task_id;
      json event = json::parse(*text);
      if (event.value("taskId", "") != task_id) continue;
      ASSERT_NE(event["type"], "chat:error") << event.dump();
      if (event["type"] == "chat:message") {
        ASSERT_NE(event["role"], "system") << event.dump();
        if (event["role"] == "agent") reply = event["content"];
      }
    }
    EXPECT_EQ(reply, "Created agent-note.txt in the working folder.");
    json resumed = read("/api/sessions/" + cli + "/" + session_id)["messages"];
    EXPECT_TRUE(std::ranges::any_of(resumed, [](const json& message) {
      return message["role"] == "user" && message["content"] == "Where were we?";
    })) << resumed.dump();
    // Beside the imported transcript's record only the reply's run, both the chat's: no
    // implementation step waits on the Floor.
    json runs = read("/api/agents")["data"];
    json replies = json::array();
    for (const json& run : runs) {
      if (run["adapter"] != cli) continue;
      EXPECT_EQ(run["pipelineRole"], "chat") << run.dump();
      if (run["taskId"].is_null()) replies.push_back(run);
    }
    ASSERT_EQ(replies.size(), 1u) << runs.dump();
    EXPECT_EQ(replies[0]["tokensIn"], usage.tokens_in) << replies[0].dump();
    EXPECT_EQ(replies[0]["tokensOut"], usage.tokens_out) << replies[0].dump();
  }
  // gemini finds a session only among those of the folder it runs in, which the chat's worktree is
  // not: its take-over starts fresh with the transcript and says why.
  {
    HttpAnswer imported =
        send(http::verb::post, "/api/sessions/import",
             {{"adapter", "gemini"}, {"sessionId", taken_over["gemini"]}, {"projectDir", folder.string()}});
    ASSERT_EQ(imported.status, 201u) << imported.body;
    std::string task_id = imported.json()["taskId"];
    WebSocketClient events(port(), bearer());
    ASSERT_TRUE(events.ping_until_pong());
    ASSERT_EQ(
        send(http::verb::post, "/api/chat/" + task_id + "/start", {{"message", "Where were we?"}}).status,
        200u);
    std::vector<json> lines;
    while (lines.empty() || lines.back()["role"] != "agent") {
      auto text = events.receive_text_within(120s);
      ASSERT_TRUE(text) << "no reply in the chat of " << task_id;
      json event = json::parse(*text);
      if (event.value("taskId", "") != task_id) continue;
      ASSERT_NE(event["type"], "chat:error") << event.dump();
      if (event["type"] == "chat:message") lines.push_back(event);
    }
    EXPECT_EQ(lines.front()["role"], "system");
    EXPECT_TRUE(lines.front()["content"].get<std::string>().starts_with(
        "This chat starts fresh: gemini resumes a session only in the folder it was recorded in"))
        << lines.front().dump();
    EXPECT_EQ(lines.back()["content"], "Created agent-note.txt in the working folder.");
  }
  // claude prices the reply alone, though its result's total is the session's.
  EXPECT_NEAR(read("/api/ledger/cost?since=" + since)["byAdapter"]["claude"]["cost"].get<double>(), 0.013852,
              1e-9);
  EXPECT_EQ(cli_run_command("git -C '" + folder.string() + "' status --porcelain"), "");
}

// A gemini session that one of the server's own runs recorded in its worktree, which is gone since:
// the worktree is made again where the session was, on the run's branch, and the take-over's chat
// resumes the session there (gemini finds a session only among its folder's), so the session
// itself holds the new turn.
TEST_F(AgentClisTest, AGeminiSessionARunRecordedIsTakenOverInItsWorktreeMadeAgainAndGoesOn) {
  HttpAnswer created = send(http::verb::post, "/api/tasks", {{"title", "Add the note"}});
  ASSERT_EQ(created.status, 201u) << created.body;
  std::string task_id = created.json()["id"];
  ASSERT_EQ(send(http::verb::patch, "/api/tasks/" + task_id, {{"status", "failed"}}).status, 200u);
  ASSERT_EQ(send(http::verb::post, "/api/tasks/" + task_id + "/reassign", {{"adapter", "gemini"}}).status,
            200u);
  json task;
  for (auto deadline = std::chrono::steady_clock::now() + 180s;
       std::chrono::steady_clock::now() < deadline;) {
    task = read("/api/tasks/" + task_id);
    if (task["status"] != "running") break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(task["status"], "awaiting_review") << task.dump();
  std::string run_id = read("/api/agents?taskId=" + task_id)["data"][0]["id"];
  const fs::path worktree = data_folder() / "worktrees" / run_id;
  auto run = server_->database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, run_id); });
  ASSERT_TRUE(run && *run && (*run)->repository);
  cli_run_command("git -C '" + *(*run)->repository + "' worktree remove --force '" + worktree.string() + "'");
  ASSERT_FALSE(fs::exists(worktree));

  json found;
  const json discovered = read("/api/sessions/discover?limit=200");
  for (const json& session : discovered["sessions"])
    if (session["adapter"] == "gemini" && session["projectDir"] == worktree.string()) found = session;
  ASSERT_TRUE(found.is_object()) << discovered.dump();
  EXPECT_EQ(found["canTakeOver"], true);
  std::string session_id = found["id"];
  HttpAnswer imported =
      send(http::verb::post, "/api/sessions/import",
           {{"adapter", "gemini"}, {"sessionId", session_id}, {"projectDir", worktree.string()}});
  ASSERT_EQ(imported.status, 201u) << imported.body;
  EXPECT_EQ(cli_run_command("git -C '" + worktree.string() + "' rev-parse --abbrev-ref HEAD"),
            "kestrune/" + run_id + "\n");
  EXPECT_TRUE(fs::exists(worktree / "agent-note.txt"));  // the run's work, as its branch holds it

  std::string chat_task = imported.json()["taskId"];
  WebSocketClient events(port(), bearer());
  ASSERT_TRUE(events.ping_until_pong());
  ASSERT_EQ(
      send(http::verb::post, "/api/chat/" + chat_task + "/start", {{"message", "Where were we?"}}).status,
      200u);
  std::string reply;
  while (reply.empty()) {
    auto text = events.receive_text_within(120s);
    ASSERT_TRUE(text) << "no reply in the chat of " << chat_task;
    json event = json::parse(*text);
    if (event.value("taskId", "") != chat_task) continue;
    ASSERT_NE(event["type"], "chat:error") << event.dump();
    if (event["type"] == "chat:message") {
      ASSERT_NE(event["role"], "system") << event.dump();  // no fresh start
      if (event["role"] == "agent") reply = event["content"];
    }
  }
  EXPECT_EQ(reply, "Created agent-note.txt in the working folder.");
  json resumed = read("/api/sessions/gemini/" + session_id)["messages"];
  EXPECT_TRUE(std::ranges::any_of(resumed, [](const json& message) {
    return message["role"] == "user" && message["content"] == "Where were we?";
  })) << resumed.dump();
}

TEST_F(AgentClisTest, EachCliTasksCommitSaysTheFirstLineOfTheAgentsLastMessage) {
  // The stand-in holds back the rest of its answer once it has begun ("[slow]"), so the answer
  // reaches the server in two pieces, the last of them no whole line.
  for (const char* cli : {"claude", "codex", "gemini"}) {
    SCOPED_TRACE(cli);
    WebSocketClient events(port(), bearer());
    ASSERT_TRUE(events.ping_until_pong());
    HttpAnswer created = send(http::verb::post, "/api/tasks", {{"title", "Add the note [slow]"}});
    ASSERT_EQ(created.status, 201u) << created.body;
    std::string task_id = created.json()["id"];
    ASSERT_EQ(send(http::verb::patch, "/api/tasks/" + task_id, {{"status", "failed"}}).status, 200u);
    ASSERT_EQ(send(http::verb::post, "/api/tasks/" + task_id + "/reassign", {{"adapter", cli}}).status, 200u);
    for (bool streamed = false; !streamed;) {
      auto text = events.receive_text_within(120s);
      ASSERT_TRUE(text) << "no live text of the task " << task_id;
      json event = json::parse(*text);
      ASSERT_NE(event["type"], "agent:error") << event.dump();
      streamed =
          event["type"] == "agent:stdout" && event.dump().find("Created agent-note.txt") != std::string::npos;
    }
    release_slow_answer();
    json task;
    for (auto deadline = std::chrono::steady_clock::now() + 180s;
         std::chrono::steady_clock::now() < deadline;) {
      task = read("/api/tasks/" + task_id);
      if (task["status"] != "running") break;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(task["status"], "awaiting_review") << task.dump();
    std::string run_id = read("/api/agents?taskId=" + task_id)["data"][0]["id"];
    EXPECT_EQ(cli_run_command("git -C '" + (data_folder() / "worktrees" / run_id).string() +
                              "' log -1 --format=%B"),
              "Add the note [slow]\n\nCreated agent-note.txt in the working folder.\n\n");
  }
}

TEST_F(AgentClisTest, ACodexWriteRunWhoseSandboxCouldNotStartSaysSoAndThatItChangedNothing) {
  // codex cannot set up its sandbox helper with its home under the temporary folder: it goes on,
  // its command fails, and it answers as if it had written the note.
  fs::path codex_home = folder_.path() / "codex-home";
  fs::create_directories(codex_home);
  fs::copy_file(home_ / ".codex" / "config.toml", codex_home / "config.toml");
  ::setenv("CODEX_HOME", codex_home.c_str(), 1);
  fs::path folder = folder_.path() / "project";
  std::string mission_id = launch({{"intent", "Add the note"},
                                   {"projectId", project(folder)},
                                   {"sandboxWrite", true},
                                   {"adapter", "codex"}});
  json mission = ended(mission_id);
  ::setenv("CODEX_HOME", (home_ / ".codex").c_str(), 1);
  ASSERT_EQ(mission["status"], "complete") << mission.dump();
  std::string result = mission["result_content"];
  EXPECT_TRUE(result.starts_with("> **The agent changed no file.**\n")) << result;
  EXPECT_NE(result.find("Cannot create Codex helper binaries"), std::string::npos) << result;
  EXPECT_NE(result.find("Created agent-note.txt in the working folder."), std::string::npos) << result;
  const json transcript = read("/api/agents/" + mission_id + "/transcript");
  EXPECT_TRUE(std::ranges::any_of(transcript["data"], [](const json& line) {
    return line["role"] == "system" && line["content"].get<std::string>().find(
                                           "Cannot create Codex helper binaries") != std::string::npos;
  })) << transcript.dump();
}

TEST_F(AgentClisTest, InUnsafeModeClaudeAsRootFailsAtOnceSayingWhyWhileReadOnlyRunsGoOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "claude bypasses its permissions for other users";
  fs::path folder = folder_.path() / "project";
  std::string project_id = project(folder);
  ASSERT_EQ(send(http::verb::patch, "/api/config", {{"unsafeCliMode", true}}).status, 200u);
  HttpAnswer refused = send(
      http::verb::post, "/api/missions",
      {{"intent", "Add the note"}, {"projectId", project_id}, {"sandboxWrite", true}, {"adapter", "claude"}});
  EXPECT_EQ(refused.status, 409u) << refused.body;
  EXPECT_NE(refused.body.find("runs as root"), std::string::npos) << refused.body;
  // A read-only run gets no bypass, so it is not refused.
  std::string reading = launch({{"intent", "Look around"}, {"projectId", project_id}, {"adapter", "claude"}});
  EXPECT_EQ(ended(reading)["status"], "complete");
}

}  // namespace
}  // namespace kestrune::sidecar::testing
