// What a person does with a task: approve (gated by the checklist of a blocking review), reject
// with a comment the next run is given, stop and archive; the review analysis and its checklist;
// and the scan of a run's change kept with the task.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "sidecar/review/diff_checks.h"
#include "sidecar/review/unified_diff.h"
#include "sidecar/store/database.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace std::chrono_literals;

class TaskActionsApiTest : public ServerTest {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    server_.reset();
    ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 1);
  }

  HttpAnswer send(http::verb method, std::string_view target, const json& body = json::object()) {
    return send_json(port(), method, target, body);
  }
  json expect(http::verb method, std::string_view target, unsigned status,
              const json& body = json::object()) {
    HttpAnswer answer = send(method, target, body);
    EXPECT_EQ(answer.status, status) << target << " " << body.dump() << ": " << answer.body;
    return answer.json();
  }
  std::string task(const std::string& tier, const std::optional<std::string>& spec_content) {
    std::string id =
        expect(http::verb::post, "/api/tasks", 201, {{"title", "Add login"}, {"hitlTier", tier}})["id"];
    if (spec_content) {
      std::string goal = expect(http::verb::post, "/api/goals", 201, {{"title", "Login"}})["id"];
      insert(
          "INSERT INTO specs (id, goal_id, title, agent_role, status, content, created_at, updated_at) VALUES"
          " ('spec-" +
          id + "', '" + goal + "', 'Spec', 'spec', 'approved', " + "'" + *spec_content +
          "', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z');"
          "UPDATE tasks SET spec_id = 'spec-" +
          id + "' WHERE id = '" + id + "';");
    }
    return id;
  }
  void move(const std::string& id, const char* status) {
    expect(http::verb::patch, "/api/tasks/" + id, 200, {{"status", status}});
  }
  json until_status(const std::string& id, const std::function<bool(const std::string&)>& done) {
    json found;
    for (int tries = 0; tries < 2000; ++tries) {
      found = expect(http::verb::get, "/api/tasks/" + id, 200);
      if (done(found["status"])) return found;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "task " << id << " stayed " << found["status"];
    return found;
  }
  std::string run_git(const std::string& arguments) {
    std::string output;
    fs::path folder = data_folder() / "worktrees";
    for (const auto& entry : fs::directory_iterator(folder)) folder = entry.path();
    FILE* pipe = ::popen(("git -C '" + folder.string() + "' " + arguments).c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      output.append(buffer, count);
    ::pclose(pipe);
    return output;
  }
  std::vector<std::pair<std::string, std::string>> transcript_of_latest_run(const std::string& task_id) {
    auto database = Database::open(data_folder() / database_file_name);
    std::vector<std::pair<std::string, std::string>> lines;
    if (!database) return lines;
    (void)(*database)->with_connection([&](Connection& connection) -> Result<void> {
      auto statement = connection.prepare(
          "SELECT role, content FROM transcript_messages WHERE run_id = (SELECT id FROM agent_runs WHERE"
          " task_id = ?1 AND owner_kind IS NOT NULL ORDER BY started_at DESC, rowid DESC LIMIT 1) ORDER BY "
          "id");
      if (!statement) return failure(statement.error());
      statement->bind(task_id);
      while (statement->step().value_or(false)) lines.emplace_back(statement->text(0), statement->text(1));
      return {};
    });
    return lines;
  }
};

TEST_F(TaskActionsApiTest, ApprovalOfABlockingReviewWaitsForItsChecklist) {
  const std::string spec = "# Spec\n\n- Passwords are hashed\n1. Sessions expire\n";
  struct Case {
    const char* description;
    std::string tier;
    std::optional<std::string> spec;
    bool resolve;
    bool under_review;
    unsigned status;
    std::string code;
  };
  const Case cases[] = {
      {"blocking, an item open", "block", spec, false, true, 409, "CHECKLIST_OPEN"},
      {"blocking, all resolved", "block", spec, true, true, 200, ""},
      {"blocking, a spec without items", "block", "# Spec\n\nNo list.\n", false, true, 200, ""},
      {"notifying, an item open", "notify", spec, false, true, 200, ""},
      {"blocking, resolved, not under review", "block", spec, true, false, 409, "TASK_STATUS"},
      {"automatic, still pending", "auto", std::nullopt, false, false, 409, "TASK_STATUS"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    std::string id = task(test.tier, test.spec);
    if (test.under_review) {
      move(id, "running");
      move(id, "awaiting_review");
    } else if (test.tier == "block") {
      move(id, "running");
    }
    if (test.resolve) {
      json analysis = expect(http::verb::get, "/api/tasks/" + id + "/review-analysis", 200);
      ASSERT_EQ(analysis["checklist"], (json{{{"text", "Passwords are hashed"}, {"state", "unchecked"}},
                                             {{"text", "Sessions expire"}, {"state", "unchecked"}}}));
      expect(http::verb::patch, "/api/tasks/" + id + "/review-analysis/checklist", 200,
             {{"itemIndex", 0}, {"state", "verified"}});
      expect(http::verb::patch, "/api/tasks/" + id + "/review-analysis/checklist", 200,
             {{"itemIndex", 1}, {"state", "not_applicable"}});
    }
    json answer = expect(http::verb::post, "/api/tasks/" + id + "/approve", test.status);
    if (test.status == 200) {
      EXPECT_EQ(answer["status"], "approved");
    } else {
      EXPECT_EQ(answer["code"], test.code);
      if (test.code == "CHECKLIST_OPEN") {
        EXPECT_EQ(answer["error"], "Resolve all checklist items before approving");
      }
      EXPECT_NE(expect(http::verb::get, "/api/tasks/" + id, 200)["status"], "approved");
    }
  }
}

TEST_F(TaskActionsApiTest, TheChecklistIsDrawnOnceAndItsChangesAreChecked) {
  std::string id = task("block", "- one\n- [ ] two\n");
  json first = expect(http::verb::get, "/api/tasks/" + id + "/review-analysis", 200);
  EXPECT_EQ(first["checklist"].size(), 2u);
  EXPECT_EQ(first["checklist"][1]["text"], "two");
  EXPECT_TRUE(first["summary"].is_null());
  EXPECT_EQ(first["riskMap"], json::array());
  insert("UPDATE specs SET content = '- changed' WHERE id = 'spec-" + id + "'");
  expect(http::verb::patch, "/api/tasks/" + id + "/review-analysis/checklist", 200,
         {{"itemIndex", 1}, {"state", "flagged"}});
  json again = expect(http::verb::get, "/api/tasks/" + id + "/review-analysis", 200);
  EXPECT_EQ(again["checklist"],
            (json{{{"text", "one"}, {"state", "unchecked"}}, {{"text", "two"}, {"state", "flagged"}}}));

  const json refused[] = {{{"itemIndex", 2}, {"state", "verified"}},
                          {{"itemIndex", -1}, {"state", "verified"}},
                          {{"itemIndex", 0}, {"state", "done"}},
                          {{"state", "verified"}},
                          {{"itemIndex", 0}}};
  for (const json& body : refused) {
    SCOPED_TRACE(body.dump());
    expect(http::verb::patch, "/api/tasks/" + id + "/review-analysis/checklist", 400, body);
  }
  // Ids of other records, or that are no plain tokens, name no task.
  EXPECT_EQ(expect(http::verb::get, "/api/tasks/spec-" + id + "/review-analysis", 404)["code"], "NOT_FOUND");
  expect(http::verb::post, "/api/tasks/task-none/approve", 404);
  expect(http::verb::get, "/api/tasks/bad%20id/review-analysis", 400);
}

TEST_F(TaskActionsApiTest, ARejectionCommentReachesTheNextRunAndTheScanIsKeptBeforeReview) {
  std::string id = expect(http::verb::post, "/api/tasks", 201, {{"title", "Add a greeting"}})["id"];
  move(id, "failed");  // only an ended task is handed to an agent again
  expect(http::verb::post, "/api/tasks/" + id + "/reassign", 200, {{"adapter", "claude"}});
  json reviewed = until_status(id, [](const std::string& status) { return status != "running"; });
  ASSERT_EQ(reviewed["status"], "awaiting_review");
  json report = json::parse(reviewed["verify_json"].get<std::string>());
  EXPECT_EQ(report["overall"], "pass");
  EXPECT_EQ(report["bugCheck"]["status"], "skipped");
  // What the run changed and what its tool said went wrong, for the task's card and its review.
  EXPECT_EQ(report["changedFiles"], 1);
  EXPECT_EQ(report["agentWarnings"], json::array());
  json analysis = expect(http::verb::get, "/api/tasks/" + id + "/review-analysis", 200);
  EXPECT_EQ(analysis["summary"]["filesChanged"], 1);
  EXPECT_GT(analysis["summary"]["linesAdded"].get<int>(), 0);
  EXPECT_EQ(analysis["summary"]["linesRemoved"], 0);
  EXPECT_EQ(analysis["riskMap"][0]["path"], "kestrune-demo-change.md");

  expect(http::verb::post, "/api/tasks/" + id + "/reject", 400, json::object());
  expect(http::verb::post, "/api/tasks/" + id + "/reject", 400, {{"comment", std::string(10001, 'x')}});
  // The comment goes back to the agent in a new run at once.
  EXPECT_EQ(expect(http::verb::post, "/api/tasks/" + id + "/reject", 200,
                   {{"comment", "Greet in French"}})["status"],
            "running");
  expect(http::verb::post, "/api/tasks/" + id + "/reject", 409, {{"comment", "again"}});
  EXPECT_EQ(until_status(id, [](const std::string& status) { return status != "running"; })["status"],
            "awaiting_review");
  auto lines = transcript_of_latest_run(id);
  EXPECT_TRUE(std::ranges::any_of(lines, [](const auto& line) {
    return line.second == "Taking the reviewer's comment into account: Greet in French\n";
  }));
}

TEST_F(TaskActionsApiTest, StopEndsARunningTaskAndArchiveTakesOnlyEndedOnes) {
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "10000", 1);
  std::string id = expect(http::verb::post, "/api/tasks", 201, {{"title", "Slow work"}})["id"];
  expect(http::verb::post, "/api/tasks/" + id + "/archive", 409);
  expect(http::verb::post, "/api/tasks/" + id + "/stop", 409);
  move(id, "failed");
  expect(http::verb::post, "/api/tasks/" + id + "/reassign", 200, {{"adapter", "claude"}});
  // The answer shows the task failed once the run's end is stored; a loaded machine may take longer
  // than the answer waits, so the task is then followed to its end.
  expect(http::verb::post, "/api/tasks/" + id + "/stop", 200);
  EXPECT_EQ(until_status(id, [](const std::string& status) { return status != "running"; })["status"],
            "failed");
  EXPECT_EQ(transcript_of_latest_run(id).back(),
            (std::pair<std::string, std::string>{"system", "Stopped by user"}));
  EXPECT_EQ(expect(http::verb::post, "/api/tasks/" + id + "/archive", 200)["status"], "archived");
  expect(http::verb::post, "/api/tasks/" + id + "/archive", 409);

  // A task marked running without a run of the runner ends at once.
  std::string marked = expect(http::verb::post, "/api/tasks", 201, {{"title", "Marked"}})["id"];
  move(marked, "running");
  EXPECT_EQ(expect(http::verb::post, "/api/tasks/" + marked + "/stop", 200)["status"], "failed");
}

TEST(DiffChecksTest, SecretsInAddedLinesDecideTheReportAndAreNeverKeptWhole) {
  struct Case {
    const char* description;
    std::string added;
    std::string overall;
    std::string severity;
    std::string whole;
  };
  const std::string token = "ghp_" + std::string(36, 'A');
  const Case cases[] = {
      {"a private key", "-----BEGIN RSA PRIVATE KEY-----", "fail", "critical",
       "-----BEGIN RSA PRIVATE KEY-----"},
      {"a token", "const auth = \"" + token + "\";", "fail", "critical", token},
      {"a password assignment", "password = \"hunter22\"", "warn", "medium", "hunter22"},
      {"nothing", "int x = 1;", "pass", "", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    RunDiff diff{
        {{"src/a.cpp", "modified", 1, 0}},
        "--- a/src/a.cpp\n+++ b/src/a.cpp\n@@ -1 +1,2 @@\n-" + test.added + "\n+" + test.added + "\n"};
    json report = verify_report(diff);
    EXPECT_EQ(report["overall"], test.overall);
    EXPECT_EQ(report["autoBlock"], test.overall == "fail");
    json secrets = report["securityCheck"]["secretFindings"];
    if (test.severity.empty()) {
      EXPECT_TRUE(secrets.empty());
      continue;
    }
    ASSERT_EQ(secrets.size(), 1u);  // the removed line is not scanned
    EXPECT_EQ(secrets[0]["severity"], test.severity);
    EXPECT_EQ(report.dump().find(test.whole), std::string::npos);
  }
  RunDiff grown{{{"big.cpp", "added", 401, 0}, {"ok.cpp", "added", 400, 0}}, ""};
  json report = verify_report(grown);
  EXPECT_EQ(report["overall"], "warn");
  EXPECT_EQ(report["perfCheck"]["complexityIssues"].size(), 1u);
}

}  // namespace
}  // namespace kestrune::sidecar::testing

namespace kestrune::sidecar::testing {
namespace {

class TaskDiffApiTest : public TaskActionsApiTest {
 protected:
  // A task whose run worked in a repository holding README.md, old.txt and keep.txt; once the run
  // ends its worktree gets a modified, a deleted, an added binary file and a link out.
  void SetUp() override {
    TaskActionsApiTest::SetUp();
    task_ = expect(http::verb::post, "/api/tasks", 201, {{"title", "Edit files"}})["id"];
    fs::path base = data_folder() / "scratch" / task_;
    write_file(base / "README.md", "one\ntwo\nthree\n");
    write_file(base / "old.txt", "old\n");
    write_file(base / "keep.txt", "keep\n");
    std::string git = "git -C '" + base.string() + "' -c user.name=T -c user.email=t@t ";
    ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git + "commit -qm base").c_str()), 0);
    move(task_, "failed");
    expect(http::verb::post, "/api/tasks/" + task_ + "/reassign", 200, {{"adapter", "claude"}});
    ASSERT_EQ(until_status(task_, [](const std::string& status) { return status != "running"; })["status"],
              "awaiting_review");
    worktree_ = data_folder() / "worktrees";
    for (const auto& entry : fs::directory_iterator(worktree_)) worktree_ = entry.path();
    write_file(worktree_ / "README.md", "one\n2\nthree\n");
    fs::remove(worktree_ / "old.txt");
    write_file(worktree_ / "new.bin", std::string("\0\1\2\3", 4));
    write_file(outside_.path() / "secret.txt", "outside\n");
    fs::create_symlink(outside_.path() / "secret.txt", worktree_ / "out.txt");
  }
  std::string target(std::string_view kind, std::string_view encoded_path) {
    return "/api/tasks/" + task_ + "/" + std::string(kind) + "/" + std::string(encoded_path);
  }

  std::string task_;
  fs::path worktree_;
  TemporaryFolder outside_;
};

TEST_F(TaskDiffApiTest, TheDiffListsEachChangedFileWithItsHunks) {
  json files = expect(http::verb::get, "/api/tasks/" + task_ + "/diff", 200)["files"];
  std::map<std::string, std::string> kinds;
  for (const json& file : files) kinds[file["path"]] = file["changeType"];
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"README.md", "modified"},
                                                       {"kestrune-demo-change.md", "added"},
                                                       {"new.bin", "added"},
                                                       {"old.txt", "deleted"},
                                                       {"out.txt", "added"}}));
  json hunks = expect(http::verb::get, target("diff", "README.md"), 200)["hunks"];
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(hunks[0]["header"], "@@ -1,3 +1,3 @@");
  EXPECT_EQ(hunks[0]["lines"],
            (json{{{"content", "one"}, {"type", "context"}, {"oldLineNumber", 1}, {"newLineNumber", 1}},
                  {{"content", "two"}, {"type", "deletion"}, {"oldLineNumber", 2}},
                  {{"content", "2"}, {"type", "addition"}, {"newLineNumber", 2}},
                  {{"content", "three"}, {"type", "context"}, {"oldLineNumber", 3}, {"newLineNumber", 3}}}));
  EXPECT_EQ(expect(http::verb::get, target("diff", "old.txt"), 200)["hunks"][0]["lines"][0]["type"],
            "deletion");
  EXPECT_EQ(expect(http::verb::get, target("diff", "new.bin"), 200)["hunks"], json::array());
  expect(http::verb::get, target("diff", "keep.txt"), 404);

  // A long file's diff is cut, with a note that says so.
  std::string patch = "diff --git a/big b/big\n--- a/big\n+++ b/big\n@@ -0,0 +1,5 @@\n+1\n+2\n+3\n+4\n+5\n";
  json cut = file_hunks(patch, "big", 3);
  EXPECT_EQ(cut[0]["lines"].size(), 4u);
  EXPECT_EQ(cut[0]["lines"][3],
            (json{{"type", "note"}, {"content", "The diff is cut here: 2 more lines are not shown."}}));
}

TEST_F(TaskDiffApiTest, RequestsForTheDiffAtOnceAllAnswer) {
  // The page asks for the file list and a file's hunks together, and a save may come beside them.
  std::vector<unsigned> statuses(8);
  std::vector<std::thread> requests;
  for (std::size_t at = 0; at < statuses.size(); ++at) {
    requests.emplace_back([&, at] {
      std::string path = at % 2 ? target("diff", "README.md") : "/api/tasks/" + task_ + "/diff";
      statuses[at] = send_json(port(), http::verb::get, path, json::object()).status;
    });
  }
  for (std::thread& request : requests) request.join();
  EXPECT_EQ(statuses, std::vector<unsigned>(statuses.size(), 200u));
}

TEST_F(TaskDiffApiTest, AnEditIsCommittedInTheWorktreeOnlyForAChangedFileInsideIt) {
  EXPECT_EQ(expect(http::verb::get, target("files", "README.md"), 200)["content"], "one\n2\nthree\n");
  expect(http::verb::put, target("files", "README.md"), 200, {{"content", "one\n2\n3\n"}});
  EXPECT_EQ(run_git("log -1 --format=%s"), "Review edit of README.md\n");
  EXPECT_EQ(run_git("status --porcelain"), "");
  json hunks = expect(http::verb::get, target("diff", "README.md"), 200)["hunks"];
  EXPECT_EQ(hunks[0]["lines"].back()["content"], "3");

  struct Case {
    const char* encoded;
    unsigned status;
  };
  const Case cases[] = {
      {"%2E%2E%2Fsecret.txt", 400}, {"%2Fetc%2Fpasswd", 400}, {"README.md%5C..", 400}, {"C%3A%2Fx", 400},
      {"READ%00ME.md", 400},        {"out.txt", 400},         {"keep.txt", 404}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.encoded);
    expect(http::verb::put, target("files", test.encoded), test.status, {{"content", "changed"}});
    expect(http::verb::get, target("files", test.encoded), test.status);
  }
  EXPECT_EQ(run_git("log -1 --format=%s"), "Review edit of README.md\n");
  std::ifstream outside(outside_.path() / "secret.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "outside\n");
  std::ifstream kept(worktree_ / "keep.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep\n");

  move(task_, "running");
  expect(http::verb::put, target("files", "README.md"), 409, {{"content", "x"}});
}

}  // namespace
}  // namespace kestrune::sidecar::testing
