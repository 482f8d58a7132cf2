// Agent sessions: the system's own task and mission runs searched, filtered and sorted by the
// server; the agent CLIs' session files found through their folders (bad lines, links and other
// files passed over); and importing a found session as one task that a chat can go on with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

#include "sidecar/store/agent_run_repository.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace std::chrono_literals;

// Each test gets its own server and an empty home inside its temporary folder. The CLIs' folders
// are found through environment variables, which belong to the whole process, so SetUp and
// TearDown must move and restore them around the server's life, and tests of this class can't
// share a process at the same time.
class SessionsApiTest : public ServerTest {
 protected:
  // HOME and the CLIs' own variables are settled before start(), so the server never runs with the
  // developer's real sessions in reach. The base class's server is started here with a stream
  // setting of its own.
  void SetUp() override {
    // An empty home: no CLI has kept a session in it.
    if (const char* home = std::getenv("HOME")) home_ = home;
    fs::create_directories(folder_.path() / "home");
    ::setenv("HOME", (folder_.path() / "home").c_str(), 1);
    // Each of these can point a CLI's store away from HOME, which would bring sessions from
    // outside the test back into the lists.
    for (const char* moved : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "GEMINI_CLI_HOME"}) ::unsetenv(moved);
    EventStreamSettings stream;
    // An hour is far longer than a test waits, so no periodic ping falls due while a test reads
    // the event stream.
    stream.ping_interval = std::chrono::hours(1);
    start({}, {}, stream);
  }
  void TearDown() override {
    // The server goes before the environment it was started under changes back.
    server_.reset();
    ::unsetenv("KESTRUNE_CLAUDE_SESSIONS");
    ::unsetenv("KESTRUNE_GEMINI_SESSIONS");
    if (home_) ::setenv("HOME", home_->c_str(), 1);
  }

  // Sends one request and checks its status, going on after a mismatch so that a test reports all
  // its wrong answers. A GET leaves the body out; there it only shows up in the failure text. An
  // empty or 5xx answer comes back as a null json instead of being parsed, so the status mismatch
  // is what gets reported.
  json expect(http::verb method, std::string_view target, unsigned status,
              const json& body = json::object()) {
    HttpAnswer answer =
        method == http::verb::get ? get(target, bearer()) : send_json(port(), method, target, body);
    EXPECT_EQ(answer.status, status) << target << " " << body.dump() << ": " << answer.body;
    return answer.body.empty() || answer.status >= 500 ? json() : answer.json();
  }
  // Keeps the order of the answer, so comparing the result checks the sorting as well as the
  // selection. The discover answers hold their entries under "sessions", not "runs".
  static std::vector<std::string> ids(const json& answer, std::string_view list = "runs") {
    std::vector<std::string> found;
    for (const json& entry : answer[std::string(list)]) found.push_back(entry["id"]);
    return found;
  }
  // Sets a file's access and modification time to a whole second in the past. Discovery lists the
  // latest changed first, and two files written in the same instant would have no sure order. The
  // ASSERT leaves only this helper, not the test that called it.
  static void age(const fs::path& file, std::time_t seconds_ago) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds_ago;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }

  // Two adapters' session folders: a claude session in a git repository with a bad line, a line of
  // an unknown kind and a message without content; an older gemini one; and files to pass over.
  void write_sessions_fixture() {
    // Tests read project_ after calling this function, so it is set before anything that can fail.
    project_ = folder_.path() / "project";
    fs::create_directories(project_);
    write_file(project_ / "README.md", "# Project\n");
    // HOME is an empty folder, so git finds no identity there and the command line has to give
    // one. The commit is needed too: a worktree can only be made from a branch that has one.
    ASSERT_EQ(std::system(("cd '" + project_.string() +
                           "' && git init -q -b main && git -c user.name=T -c user.email=t@t add -A &&"
                           " git -c user.name=T -c user.email=t@t commit -qm first")
                              .c_str()),
              0);
    fs::path claude = folder_.path() / "claude-sessions";
    fs::path gemini = folder_.path() / "gemini-sessions";
    fs::create_directories(claude);
    fs::create_directories(gemini);
    // Of the six lines, only "The login fails" and "Found it in auth.cpp" are messages to keep,
    // which is why the tests expect a count of 2. The broken line stands before both of them, so a
    // reader that stopped at it would find none.
    write_file(claude / "c-1.jsonl",
               json{{"type", "session"},
                    {"projectDir", project_.string()},
                    {"gitBranch", "main"},
                    {"summary", "Fix the login"}}
                       .dump() +
                   "\n{not json\n" +
                   json{{"type", "message"},
                        {"role", "user"},
                        {"content", "The login fails"},
                        {"timestamp", "2026-12-01T10:00:00Z"}}
                       .dump() +
                   "\n" + json{{"type", "telemetry"}, {"role", "user"}, {"content", "skipped"}}.dump() +
                   "\n" + json{{"type", "message"}, {"role", "assistant"}}.dump() + "\n" +
                   json{{"type", "message"},
                        {"role", "assistant"},
                        {"content", "Found it in auth.cpp"},
                        {"timestamp", "2026-12-01T10:01:00Z"},
                        {"toolName", "Read"}}
                       .dump() +
                   "\n");
    // The folder "elsewhere" is never created, and the session line has no summary. The tests rely
    // on both: the session is listed with a null summary, can't be taken over, and its import is
    // refused.
    write_file(gemini / "g-1.jsonl",
               json{{"type", "session"}, {"projectDir", (folder_.path() / "elsewhere").string()}}.dump() +
                   "\n" + json{{"type", "message"}, {"role", "user"}, {"content", "Hello"}}.dump() + "\n");
    // An hour back puts g-1 behind c-1 in every list sorted by change.
    age(gemini / "g-1.jsonl", 3600);
    // No session line, not a session file's name, and a link to a session outside the folder.
    write_file(gemini / "g-2.jsonl",
               json{{"type", "message"}, {"role", "user"}, {"content", "x"}}.dump() + "\n");
    write_file(gemini / "notes.txt", "not a session\n");
    // This file is a valid session in itself, so being reached through a link is the only reason
    // for "linked" to be missing from the answers.
    write_file(folder_.path() / "outside.jsonl",
               json{{"type", "session"}, {"projectDir", project_.string()}}.dump() + "\n");
    fs::create_symlink(folder_.path() / "outside.jsonl", gemini / "linked.jsonl");
    ::setenv("KESTRUNE_CLAUDE_SESSIONS", claude.c_str(), 1);
    ::setenv("KESTRUNE_GEMINI_SESSIONS", gemini.c_str(), 1);
  }

  // Empty until write_sessions_fixture() has run; the test with the deeply nested line uses a
  // local folder of its own instead.
  fs::path project_;
  // The HOME from before the test, or nothing when the process had none; TearDown then has no
  // value to put back.
  std::optional<std::string> home_;
};

// Rows go straight into the database, so runs of every kind and state exist without an agent
// having worked. The table of queries then checks selection and order, and the rest checks the
// fields of single runs.
TEST_F(SessionsApiTest, RunsAreFilteredSearchedAndSortedByTheServer) {
  // The values are chosen so that each sort gives another order. Tokens in and out add up to 150
  // for r1, 1000 for r2 and 20 for r3; r1 took 30 minutes, r2 took 5 and r3 has no end. r3 has no
  // owner columns and is still listed through its task t2. r4 and r5 hang on the same goal as r1
  // but must stay out of every list.
  insert(
      "INSERT INTO goals (id, title, description, status, pipeline_profile_id, target_branch,"
      " optimization_strategy, auto_model, created_at, updated_at) VALUES ('g1', 'Auth work', '', 'running',"
      " 'default', 'main', 'balanced', 0, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');"
      "INSERT INTO tasks (id, goal_id, title, description, status, pipeline_role, assigned_adapter, "
      "hitl_tier,"
      " created_at, updated_at) VALUES"
      " ('t1', 'g1', 'Fix login', '', 'done', 'implement', 'claude', 'block', '2026-01-01T00:00:00Z', "
      "'2026-01-01T00:00:00Z'),"
      " ('t2', NULL, 'Add docs', '', 'running', 'implement', 'cloud:gpt-5', 'block', '2026-01-01T00:00:00Z', "
      "'2026-01-01T00:00:00Z');"
      "INSERT INTO missions (id, intent, assigned_adapter, mode, status, auto_model, optimization_strategy,"
      " sandbox_write, context_inherited, created_at) VALUES ('m1', 'Explain the build', 'gemini', "
      "'research',"
      " 'failed', 0, 'balanced', 0, 0, '2026-01-02T10:00:00Z');"
      "INSERT INTO agent_runs (id, task_id, owner_kind, owner_id, goal_id, adapter, pipeline_role, status, "
      "message,"
      " started_at, finished_at, tokens_in, tokens_out) VALUES"
      " ('r1', 't1', 'task', 't1', 'g1', 'claude', 'implement', 'completed', NULL,"
      "  '2026-01-01T10:00:00.000Z', '2026-01-01T10:30:00.000Z', 100, 50),"
      " ('r2', NULL, 'mission', 'm1', NULL, 'gemini', 'mission', 'failed', 'boom',"
      "  '2026-01-02T10:00:00.000Z', '2026-01-02T10:05:00.000Z', 500, 500),"
      " ('r3', 't2', NULL, NULL, NULL, 'cloud:gpt-5', 'implement', 'running', NULL,"
      "  '2026-01-03T10:00:00.000Z', NULL, 10, 10),"
      " ('r4', NULL, 'spec', 's1', 'g1', 'claude', 'spec', 'completed', NULL,"
      "  '2026-01-04T10:00:00.000Z', '2026-01-04T10:01:00.000Z', 1, 1),"
      " ('r5', 't1', 'chat', 't1', 'g1', 'claude', 'chat', 'completed', NULL,"
      "  '2026-01-05T10:00:00.000Z', '2026-01-05T10:01:00.000Z', 1, 1);"
      "INSERT INTO transcript_messages (run_id, role, content, ts) VALUES"
      " ('r1', 'agent', 'Found the BUG in the parser', '2026-01-01T10:10:00.000Z'),"
      " ('r1', 'system', 'Run finished.', '2026-01-01T10:30:00.000Z');");

  // One query string, added to the path as it stands, and the run ids it must give, in that order.
  struct Case {
    std::string query;
    std::vector<std::string> runs;
  };
  // With no parameters the order is newest first, and a sort without an order is descending as
  // well. The adapter "cloud" covers "cloud:gpt-5". "%25" decodes to a percent sign, which none of
  // the texts holds; as an SQL wildcard it would match all three runs. Two spaces count as no
  // search at all. Where adapter and q are both given, both must hold: "explain" only fits r2,
  // which is gemini's.
  const Case cases[] = {
      {"", {"r3", "r2", "r1"}},  // design-document and chat runs are parts of other work
      {"?sort=date&order=asc", {"r1", "r2", "r3"}},
      {"?sort=tokens&order=desc", {"r2", "r1", "r3"}},
      {"?sort=adapter&order=asc", {"r1", "r3", "r2"}},
      {"?sort=duration", {"r3", "r1", "r2"}},  // a run under way lasts until now
      {"?adapter=cloud", {"r3"}},
      {"?adapter=claude", {"r1"}},
      {"?q=bug", {"r1"}},      // transcript, any case
      {"?q=AUTH", {"r1"}},     // the goal's title
      {"?q=explain", {"r2"}},  // a mission's intent
      {"?q=gemini", {"r2"}},   // the adapter
      {"?q=%25", {}},          // taken literally
      {"?q=%20%20", {"r3", "r2", "r1"}},
      {"?adapter=claude&q=explain", {}},
  };
  for (const Case& check : cases) {
    json answer = expect(http::verb::get, "/api/sessions/runs" + check.query, 200);
    EXPECT_EQ(ids(answer), check.runs) << check.query;
    // None of these queries sets a limit, so the total must equal the number of runs listed.
    EXPECT_EQ(answer["total"], check.runs.size()) << check.query;
  }
  // The total counts what matches before the limit cuts the list: one run is shown, three are
  // reported.
  json limited = expect(http::verb::get, "/api/sessions/runs?limit=1", 200);
  EXPECT_EQ(ids(limited), std::vector<std::string>{"r3"});
  EXPECT_EQ(limited["total"], 3);
  // 0 and 101 are refused here while 1 is accepted above; the discover route has another upper
  // bound, as it takes 200. Unknown sort keys and orders are errors, not a fall back to the
  // default.
  for (std::string_view refused : {"?sort=name", "?order=up", "?limit=101", "?limit=0"})
    expect(http::verb::get, "/api/sessions/runs" + std::string(refused), 400);

  // By the default order, runs[0] is r3, runs[1] is r2 and runs[2] is r1.
  json runs = expect(http::verb::get, "/api/sessions/runs", 200)["runs"];
  EXPECT_EQ(runs[0]["isCloud"], true);
  // The part of the adapter after "cloud:".
  EXPECT_EQ(runs[0]["cloudModel"], "gpt-5");
  EXPECT_TRUE(runs[0]["endedAt"].is_null());
  EXPECT_EQ(runs[0]["taskTitle"], "Add docs");
  // A mission run has no task, so its mission's intent stands in as the title while taskId stays
  // null.
  EXPECT_EQ(runs[1]["taskTitle"], "Explain the build");
  EXPECT_TRUE(runs[1]["taskId"].is_null());
  EXPECT_EQ(runs[1]["errorMessage"], "boom");
  EXPECT_EQ(runs[1]["pipelineRole"], "mission");
  EXPECT_EQ(runs[2]["goalTitle"], "Auth work");
  EXPECT_EQ(runs[2]["messageCount"], 2);
  EXPECT_EQ(runs[2]["tokensIn"], 100);
  EXPECT_EQ(runs[2]["isCloud"], false);
  EXPECT_TRUE(runs[2]["errorMessage"].is_null());

  json detail = expect(http::verb::get, "/api/sessions/runs/r1", 200);
  EXPECT_EQ(detail["run"]["id"], "r1");
  ASSERT_EQ(detail["messages"].size(), 2u);
  // The whole object is compared, so a field added to the messages, even an empty one, fails here.
  EXPECT_EQ(detail["messages"][0], (json{{"role", "agent"},
                                         {"content", "Found the BUG in the parser"},
                                         {"timestamp", "2026-01-01T10:10:00.000Z"}}));
  // r4 is in the table, but a run that the list leaves out can't be opened by its id either. The
  // id ".." is refused by its form, before the question of whether such a run exists.
  expect(http::verb::get, "/api/sessions/runs/r4", 404);
  expect(http::verb::get, "/api/sessions/runs/..", 400);
}

// The first request comes before the fixture sets the folder variables and the later ones after
// it, on the same running server. The server must therefore look at the variables and folders on
// each request and not only at its start.
TEST_F(SessionsApiTest, FoundSessionsComeFromTheAdaptersFoldersOnly) {
  // Nothing in the home, no folder set: nothing is found.
  EXPECT_EQ(expect(http::verb::get, "/api/sessions/discover?limit=200", 200)["sessions"], json::array());
  write_sessions_fixture();

  // Five entries lie in the two folders, and only c-1 and g-1 are sessions. The ASSERT guards the
  // indexing below.
  json sessions = expect(http::verb::get, "/api/sessions/discover?limit=200", 200)["sessions"];
  ASSERT_EQ(sessions.size(), 2u) << sessions.dump();
  const json& claude = sessions[0];  // the latest changed first
  EXPECT_EQ(claude["id"], "c-1");
  EXPECT_EQ(claude["adapter"], "claude");
  EXPECT_EQ(claude["status"], "found");
  EXPECT_EQ(claude["summary"], "Fix the login");
  EXPECT_EQ(claude["projectDir"], project_.string());
  EXPECT_EQ(claude["gitBranch"], "main");
  EXPECT_EQ(claude["messageCount"], 2);
  // A quarter of the characters, rounded up: 15 + 20 = 35, and (35 + 3) / 4 = 9.
  EXPECT_EQ(claude["tokenEstimate"],
            (std::string("The login fails").size() + std::string("Found it in auth.cpp").size() + 3) / 4);
  // The session line carries no time, so the start is that of the first message.
  EXPECT_EQ(claude["startedAt"], "2026-12-01T10:00:00Z");
  EXPECT_TRUE(claude["lastModifiedAt"].is_string());
  EXPECT_EQ(claude["sourcePath"], (folder_.path() / "claude-sessions" / "c-1.jsonl").string());
  // A chat can work in a worktree of the claude session's repository; the gemini one's folder is gone.
  EXPECT_EQ(claude["canTakeOver"], true);
  EXPECT_EQ(sessions[1]["id"], "g-1");
  EXPECT_TRUE(sessions[1]["summary"].is_null());
  EXPECT_EQ(sessions[1]["canTakeOver"], false);
  EXPECT_EQ(ids(expect(http::verb::get, "/api/sessions/discover?limit=1", 200), "sessions"),
            std::vector<std::string>{"c-1"});

  json transcript = expect(http::verb::get, "/api/sessions/claude/c-1", 200);
  // Only messages with text are given, in the order of the file, and toolName appears just on the
  // message that had one.
  EXPECT_EQ(transcript["messages"],
            (json{{{"role", "user"}, {"content", "The login fails"}, {"timestamp", "2026-12-01T10:00:00Z"}},
                  {{"role", "assistant"},
                   {"content", "Found it in auth.cpp"},
                   {"timestamp", "2026-12-01T10:01:00Z"},
                   {"toolName", "Read"}}}));
  // A path to ask for and the status it must be refused with.
  struct Refused {
    std::string target;
    unsigned status;
  };
  // 404 answers a well-formed id for which this adapter has no session; 400 answers an id that is
  // malformed. "%2F" decodes to a slash, so the fifth target names g-1's real file by way of the
  // claude folder and would find it if the id were simply joined to a path.
  const Refused refused[] = {
      {"/api/sessions/gemini/linked", 404},  // a link is not followed
      {"/api/sessions/gemini/g-2", 404},     // no session line
      {"/api/sessions/codex/c-1", 404},      // codex has no folder
      {"/api/sessions/gemini/c-1", 404},     // another adapter's session
      {"/api/sessions/claude/..%2Fgemini-sessions%2Fg-1", 400},
      {"/api/sessions/claude/c%201", 400},
  };
  for (const Refused& check : refused) expect(http::verb::get, check.target, check.status);
}

// Files in the CLIs' own stores that try to break the server or a take-over: a claude session with
// a line nested 80,000 deep (kept small enough that the list reads it whole), and codex sessions
// whose ids would be read as options or as another session when a chat resumed them.
TEST_F(SessionsApiTest, HostileSessionFilesNeitherCrashTheServerNorReachATakeOver) {
  // This is a plain folder without git, which is enough here because no import is meant to
  // succeed.
  fs::path project = folder_.path() / "project";
  fs::create_directories(project);
  // Claude's store names a project's folder after its path with each slash turned into a dash, so
  // "/tmp/a/project" becomes "-tmp-a-project".
  std::string encoded = project.string();
  std::ranges::replace(encoded, '/', '-');
  const std::string claude_id = "c5e0a26f-3815-421d-9728-12454f4cd431";
  // 80,000 opening and as many closing brackets make about 160 KB of valid JSON. A parser that
  // calls itself for every level could run out of stack on it.
  constexpr std::size_t depth = 80'000;
  // The deep line stands between two ordinary messages, so the count of 2 further down shows that
  // the reading went on behind it.
  write_file(folder_.path() / "home/.claude/projects" / encoded / (claude_id + ".jsonl"),
             json{{"type", "user"},
                  {"cwd", project.string()},
                  {"timestamp", "2026-12-17T15:25:57.601Z"},
                  {"message", {{"role", "user"}, {"content", "Add the note"}}}}
                     .dump() +
                 "\n"
                 R"({"type":"assistant","message":{"role":"assistant","content":[)"
                 R"({"type":"tool_use","id":"deep","name":"Deep","input":)" +
                 std::string(depth, '[') + std::string(depth, ']') + "}]}}\n" +
                 json{{"type", "assistant"},
                      {"cwd", project.string()},
                      {"timestamp", "2026-12-17T15:25:58.601Z"},
                      {"message", {{"role", "assistant"}, {"content", "Done"}}}}
                     .dump() +
                 "\n");
  // Three of these begin with a dash and look like command-line options; the last is harmless in
  // form but is no UUID. Both kinds must be refused, in part with different statuses.
  const std::string hostile_ids[] = {"--dangerously-bypass-approvals-and-sandbox", "--last", "-x",
                                     "not-a-uuid"};
  for (const std::string& id : hostile_ids) {
    // The id is put in the file's name and in the session_meta line alike, so neither place offers
    // a valid one to fall back on.
    write_file(
        folder_.path() / "home/.codex/sessions/2026/12/17" / ("rollout-2026-12-17T15-26-01-" + id + ".jsonl"),
        json{{"timestamp", "2026-12-17T15:26:02.218Z"},
             {"type", "session_meta"},
             {"payload", {{"id", id}, {"timestamp", "2026-12-17T15:26:01.633Z"}, {"cwd", project.string()}}}}
                .dump() +
            "\n" +
            json{{"timestamp", "2026-12-17T15:26:03.000Z"},
                 {"type", "response_item"},
                 {"payload",
                  {{"type", "message"},
                   {"role", "user"},
                   {"content", {{{"type", "input_text"}, {"text", "Hello"}}}}}}}
                .dump() +
            "\n");
  }

  // No KESTRUNE folder variable is set in this test, so the sessions come from the stores under
  // the home that SetUp made. The codex files are otherwise complete, and their ids alone keep
  // them out.
  json sessions = expect(http::verb::get, "/api/sessions/discover", 200)["sessions"];
  ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
  EXPECT_EQ(sessions[0]["id"], claude_id);
  EXPECT_EQ(sessions[0]["messageCount"], 2);
  json transcript = expect(http::verb::get, "/api/sessions/claude/" + claude_id, 200);
  ASSERT_EQ(transcript["messages"].size(), 2u) << transcript.dump();
  EXPECT_EQ(transcript["messages"][1]["content"], "Done");

  json tasks_before = expect(http::verb::get, "/api/tasks", 200)["total"];
  // Reading an id with a leading dash gives 400, while "not-a-uuid" passes that check and is just
  // not found. The import is stricter: it gives 400 for all four, with a code and message that
  // name the id.
  for (const std::string& id : hostile_ids) {
    SCOPED_TRACE(id);
    expect(http::verb::get, "/api/sessions/codex/" + id, id.starts_with('-') ? 400 : 404);
    json refused = expect(http::verb::post, "/api/sessions/import", 400,
                          {{"adapter", "codex"}, {"sessionId", id}, {"projectDir", project.string()}});
    EXPECT_EQ(refused["code"], "INVALID_SESSION_ID");
    EXPECT_EQ(refused["error"], "sessionId \"" + id + "\" is not a codex session id, which is a UUID.");
  }
  EXPECT_EQ(expect(http::verb::get, "/api/tasks", 200)["total"], tasks_before);
}

// Goes through refused imports, one import made twice, what it leaves in the tasks, activity,
// projects and runs, and at last a chat on the new task. The later steps need the task id that the
// first successful import returns.
TEST_F(SessionsApiTest, AnImportMakesOneTaskInTheSessionsFolderThatAChatGoesOnWith) {
  write_sessions_fixture();
  auto task_count = [&] { return expect(http::verb::get, "/api/tasks", 200)["total"].get<int>(); };
  int tasks_before = task_count();

  // Another folder than the one the session was found in is refused, and so is an unknown session.
  expect(http::verb::post, "/api/sessions/import", 400,
         {{"adapter", "claude"}, {"sessionId", "c-1"}, {"projectDir", folder_.path().string()}});
  expect(http::verb::post, "/api/sessions/import", 404, {{"adapter", "claude"}, {"sessionId", "c-9"}});
  expect(http::verb::post, "/api/sessions/import", 400, {{"adapter", "claude"}, {"sessionId", "../c-1"}});
  // The gemini session's folder does not exist on this machine.
  expect(http::verb::post, "/api/sessions/import", 400, {{"adapter", "gemini"}, {"sessionId", "g-1"}});
  // None of the four refusals above may leave a task behind.
  EXPECT_EQ(task_count(), tasks_before);

  // The slash at the end differs from the folder recorded in the session, yet it is the same
  // folder and must be accepted.
  json body = {{"adapter", "claude"}, {"sessionId", "c-1"}, {"projectDir", project_.string() + "/"}};
  // The first import creates (201), the second finds the task already made (200) and gives the
  // same answer, task id included. Only one task is added by the two.
  json first = expect(http::verb::post, "/api/sessions/import", 201, body);
  json again = expect(http::verb::post, "/api/sessions/import", 200, body);
  EXPECT_EQ(first["messageCount"], 2);
  EXPECT_EQ(again, first);
  EXPECT_EQ(task_count(), tasks_before + 1);
  std::string task_id = first["taskId"];
  // The audit record names the import once, however often it is repeated.
  json imported = expect(http::verb::get, "/api/activity?type=audit&q=session_imported", 200);
  ASSERT_EQ(imported["total"], 1);
  EXPECT_EQ(imported["data"][0]["entityId"], task_id);
  EXPECT_EQ(imported["data"][0]["adapter"], "claude");
  json task = expect(http::verb::get, "/api/tasks/" + task_id, 200);
  // The title is the summary from the session line.
  EXPECT_EQ(task["title"], "Fix the login");
  EXPECT_EQ(task["assigned_adapter"], "claude");
  EXPECT_EQ(expect(http::verb::get, "/api/sessions/discover", 200)["sessions"][0]["status"], "imported");
  json projects = expect(http::verb::get, "/api/projects", 200);
  EXPECT_NE(projects.dump().find(project_.string()), std::string::npos);

  // The transcript came along, listed as the task's run.
  json runs = expect(http::verb::get, "/api/sessions/runs", 200)["runs"];
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["taskId"], task_id);
  json detail = expect(http::verb::get, "/api/sessions/runs/" + runs[0]["id"].get<std::string>(), 200);
  ASSERT_EQ(detail["messages"].size(), 2u);
  // The session file's role "assistant" is stored as "agent", the name the system's own
  // transcripts use.
  EXPECT_EQ(detail["messages"][1]["role"], "agent");
  EXPECT_EQ(detail["messages"][1]["content"], "Found it in auth.cpp");

  // A chat goes on with it in a worktree of the session's folder, which stays as it was.
  WebSocketClient events(port(), bearer());
  ASSERT_EQ(events.handshake_status(), 101);
  // The pong shows that the server is serving this connection. Starting the chat before that could
  // lose its first events, and the first line is checked below.
  ASSERT_TRUE(events.ping_until_pong());
  expect(http::verb::post, "/api/chat/" + task_id + "/start", 200, {{"message", "Carry on"}});
  std::string reply;
  std::vector<json> lines;
  // Every wait has its own 20 seconds. When one runs out the loop ends with an empty reply, and
  // the check after it fails. System lines are collected on the way, and the first agent message
  // ends the loop.
  for (auto text = events.receive_text_within(20s); text; text = events.receive_text_within(20s)) {
    json event = json::parse(*text);
    if (event["type"] == "chat:error") FAIL() << event.dump();
    if (event["type"] == "chat:message") lines.push_back(event);
    if (event["type"] == "chat:message" && event["role"] == "agent") {
      reply = event["content"];
      break;
    }
  }
  EXPECT_TRUE(reply.starts_with("You said: Carry on")) << reply;
  // A session of the own form is no claude session to resume: the chat's first line says so.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["role"], "system");
  EXPECT_TRUE(lines[0]["content"].get<std::string>().starts_with(
      "This chat starts fresh: the claude session c-1 is not among claude's own session files."))
      << lines[0].dump();
  EXPECT_FALSE(fs::exists(project_ / "kestrune-demo-change.md"));
}

// Sessions recorded in the worktrees of this system's own runs, whose worktrees are gone since:
// one whose run's branch is still there goes on in that worktree, made again on the branch; one
// whose branch is gone too is neither offered nor imported, and leaves no task behind.
TEST_F(SessionsApiTest, ASessionOfARunsWorktreeGoesOnInItMadeAgainWhileTheRunsBranchIsThere) {
  write_sessions_fixture();
  // Runs git in the project without output and returns the status, 0 for success.
  auto git = [&](const std::string& arguments) {
    return std::system(("git -C '" + project_.string() + "' " + arguments + " >/dev/null 2>&1").c_str());
  };
  // The branch is made at the commit "first" and main then moves on to "later". The two differ
  // from here on, which lets the log check below tell whether the worktree stands on the run's
  // branch or on main.
  ASSERT_EQ(git("branch kestrune/run-kept"), 0);
  ASSERT_EQ(git("-c user.name=T -c user.email=t@t commit -q --allow-empty -m later"), 0);
  const fs::path worktrees = data_folder() / "worktrees";
  // Neither worktree folder is created and "run-gone" gets no branch. The run's row is what links
  // the vanished folder to its repository; the session file knows only the folder.
  for (const char* run : {"run-kept", "run-gone"}) {
    insert(
        "INSERT INTO agent_runs (id, owner_kind, owner_id, adapter, pipeline_role, status, repository,"
        " worktree, started_at) VALUES ('" +
        std::string(run) +
        "', 'task', 'none', 'claude', 'implement',"
        " 'completed', '" +
        project_.string() + "', '" + (worktrees / run).string() + "', '2026-12-01T10:00:00Z');");
    write_file(
        folder_.path() / "claude-sessions" / ("in-" + std::string(run) + ".jsonl"),
        json{{"type", "session"}, {"projectDir", (worktrees / run).string()}, {"summary", run}}.dump() +
            "\n" + json{{"type", "message"}, {"role", "user"}, {"content", "Go on"}}.dump() + "\n");
  }
  // A map, because the claude files are written in quick succession and their order by time is not
  // certain.
  std::map<std::string, bool> offered;
  // The answer needs a name: looping over a part of the temporary would leave the loop with a
  // reference to a json already destroyed.
  const json listed = expect(http::verb::get, "/api/sessions/discover", 200);
  for (const json& session : listed["sessions"]) offered[session["id"]] = session["canTakeOver"];
  EXPECT_EQ(offered, (std::map<std::string, bool>{
                         {"c-1", true}, {"g-1", false}, {"in-run-kept", true}, {"in-run-gone", false}}));
  EXPECT_EQ(expect(http::verb::get, "/api/sessions/claude/in-run-gone", 200)["session"]["canTakeOver"],
            false);

  auto task_count = [&] { return expect(http::verb::get, "/api/tasks", 200)["total"].get<int>(); };
  int tasks_before = task_count();
  // The refusal has to come before the task is created, as the unchanged count shows.
  json gone = expect(http::verb::post, "/api/sessions/import", 400,
                     {{"adapter", "claude"}, {"sessionId", "in-run-gone"}});
  EXPECT_EQ(gone["code"], "WORKTREE_GONE") << gone.dump();
  EXPECT_EQ(task_count(), tasks_before);

  // projectDir names a folder that doesn't exist yet at this point; it matches the one recorded in
  // the session, and the import makes it again.
  json kept = expect(http::verb::post, "/api/sessions/import", 201,
                     {{"adapter", "claude"},
                      {"sessionId", "in-run-kept"},
                      {"projectDir", (worktrees / "run-kept").string()}});
  EXPECT_EQ(task_count(), tasks_before + 1);
  // The worktree is where the session was recorded, on the run's branch as the branch stands.
  const fs::path made = worktrees / "run-kept";
  ASSERT_TRUE(fs::is_directory(made));
  // Returns what a command prints, with its final newline. If the command can't be started the
  // result is empty and the comparison fails.
  auto said = [](const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
      ::pclose(pipe);
    }
    return output;
  };
  EXPECT_EQ(said("git -C '" + made.string() + "' rev-parse --abbrev-ref HEAD"), "kestrune/run-kept\n");
  EXPECT_EQ(said("git -C '" + made.string() + "' log -1 --format=%s"), "first\n");
  // The task's run has it as its worktree, so the chat's agent works in it.
  const std::string task_id = kept["taskId"];
  json runs = expect(http::verb::get, "/api/agents?taskId=" + task_id, 200)["data"];
  ASSERT_EQ(runs.size(), 1u) << runs.dump();
  // The chat's working folder is read from the database itself. Both layers of the result must
  // hold a value before the run's fields can be read.
  auto run = server_->database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, runs[0]["id"].get<std::string>()); });
  ASSERT_TRUE(run && *run);
  EXPECT_EQ((*run)->worktree, made.string());
  EXPECT_EQ((*run)->repository, project_.string());
  WebSocketClient events(port(), bearer());
  ASSERT_TRUE(events.ping_until_pong());
  expect(http::verb::post, "/api/chat/" + task_id + "/start", 200, {{"message", "Carry on"}});
  bool replied = false;
  // The stream can carry events of other tasks, which are skipped. An error event or 20 seconds of
  // silence ends the test, and lines from the system don't count as the reply.
  while (!replied) {
    auto text = events.receive_text_within(20s);
    ASSERT_TRUE(text) << "no reply in the chat of " << task_id;
    json event = json::parse(*text);
    if (event.value("taskId", "") != task_id) continue;
    ASSERT_NE(event["type"], "chat:error") << event.dump();
    replied = event["type"] == "chat:message" && event["role"] == "agent";
  }
  // Importing it again answers the same task, in the worktree it has.
  EXPECT_EQ(expect(http::verb::post, "/api/sessions/import", 200,
                   {{"adapter", "claude"}, {"sessionId", "in-run-kept"}}),
            kept);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
