// Missions (launched, listed by status, read, stopped), the agent runs of tasks, the sandbox
// engine check, and the team review assignments with their claims and their tasks' artifacts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "sidecar/store/database.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

// Exercises missions, task runs, the sandbox check and team reviews over HTTP, comparing statuses,
// error texts and the JSON that comes back. Requests go through one helper that checks the status
// and returns the parsed body, so most tests are a chain of calls whose ids feed the next call.
// Where the interface does not show the state under test, rows are inserted into or read from the
// database directly. A long agent pace, set before a launch, holds missions in "running" until
// they are stopped or the server is shut down.
class MissionsAndReviewsApiTest : public ServerTest {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    server_.reset();  // its runs end before the demo agent's pace is set back
    ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 1);
  }

  HttpAnswer send(http::verb method, std::string_view target, const json& body = json::object()) {
    return send_json(port(), method, target, body);
  }
  // Returns the body even when the status is wrong, so a test goes on after the failure; the
  // message carries the target, the request and the answer to make the cause visible.
  json expect(http::verb method, std::string_view target, unsigned status,
              const json& body = json::object()) {
    HttpAnswer answer = send(method, target, body);
    EXPECT_EQ(answer.status, status) << target << " " << body.dump() << ": " << answer.body;
    return answer.json();
  }
  json read(std::string_view target) { return expect(http::verb::get, target, 200); }
  std::string launch(const json& body) { return expect(http::verb::post, "/api/missions", 201, body)["id"]; }
  // Keeps the order of the list, so comparing the ids also checks how the server sorted the
  // records.
  std::vector<std::string> ids(const json& list) {
    std::vector<std::string> found;
    for (const json& record : list) found.push_back(record["id"]);
    return found;
  }
};

TEST_F(MissionsAndReviewsApiTest, ALaunchedMissionIsStoredRunningWithItsChoices) {
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "10000", 1);  // still running when it is read
  fs::path folder = folder_.path() / "app";
  write_file(folder / "src" / "a.cpp", "int main() {}\n");
  std::string git = "git -C '" + folder.string() + "' -c user.name=T -c user.email=t@t ";
  // The folder becomes a repository with one commit before it is registered as a project, which
  // gives the writing mission below a commit to branch from. The && makes any failed step fail the
  // assertion.
  ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git + "commit -qm first").c_str()), 0);
  fs::path tool = folder_.path() / "bin" / "gemini";
  write_file(tool, "#!/bin/sh\n");
  ::chmod(tool.c_str(), 0755);
  // Registering the executable script makes gemini count as installed, so the launch without an
  // adapter has a CLI to choose.
  expect(http::verb::put, "/api/adapters/gemini/path", 200, {{"path", tool.string()}});

  // The spaces around the intent are deliberate: the stored text must come back trimmed.
  json automatic = expect(http::verb::post, "/api/missions", 201,
                          {{"intent", "  Summarise the README  "},
                           {"mode", "research"},
                           {"contextInherit", true},
                           {"autoModel", true},
                           {"optimizationStrategy", "quality"}});
  // The launch answer is already in hand, so removing the path does not affect the checks below.
  // It is registered again before the second launch, which names gemini.
  expect(http::verb::delete_, "/api/adapters/gemini/path", 200);
  EXPECT_EQ(automatic["intent"], "Summarise the README");
  EXPECT_EQ(automatic["status"], "running");
  EXPECT_EQ(automatic["mode"], "research");
  // The first installed CLI is chosen; the demo agent runs in its place here, so the mission is its.
  EXPECT_EQ(automatic["assignedAdapter"], "demo");
  EXPECT_EQ(automatic["assigned_adapter"], "demo");
  // The choice of model was left to the server, and the record then holds null instead of a name.
  EXPECT_TRUE(automatic["assigned_model"].is_null());
  EXPECT_EQ(automatic["context_inherited"], true);
  EXPECT_EQ(automatic["sandbox_write"], false);
  EXPECT_EQ(automatic["optimization_strategy"], "quality");
  // Under the stored key this is a string that contains an empty JSON array, not an array.
  EXPECT_EQ(automatic["key_findings"], "[]");
  EXPECT_TRUE(automatic["completed_at"].is_null());

  std::string project =
      expect(http::verb::post, "/api/projects", 201, {{"name", "app"}, {"directory", folder.string()}})["id"];
  expect(http::verb::put, "/api/adapters/gemini/path", 200, {{"path", tool.string()}});
  json manual = expect(http::verb::post, "/api/missions", 201,
                       {{"intent", "Fix the flaky test"},
                        {"adapter", "gemini"},
                        {"sandboxWrite", true},
                        {"model", "gemini-2.5-pro"},
                        {"tokenBudget", 2500},
                        {"projectId", project},
                        {"attachments", {"src/a.cpp"}}});
  EXPECT_EQ(manual["assignedAdapter"], "demo");
  EXPECT_EQ(manual["assigned_model"], "gemini-2.5-pro");
  // The launch did not send this flag or a mode; with a model named, the record shows false here
  // and "standard" as the mode.
  EXPECT_EQ(manual["auto_model"], false);
  EXPECT_EQ(manual["mode"], "standard");
  EXPECT_EQ(manual["token_budget"], 2500);
  EXPECT_EQ(manual["project_id"], project);
  EXPECT_EQ(manual["attachments"], json::array({"src/a.cpp"}));
  EXPECT_EQ(manual["sandbox_write"], true);

  // Kept across a restart of the server.
  server_.reset();
  // The second server opens the same data folder, so whatever it knows of the mission has come
  // from the database.
  start();
  EXPECT_EQ(read("/api/missions/" + manual["id"].get<std::string>())["assigned_model"], "gemini-2.5-pro");
}

TEST_F(MissionsAndReviewsApiTest, ImagesSentWithALaunchAreKeptWithTheMission) {
  // The image travels as base64 text inside the JSON body, together with its media type.
  std::string id = launch({{"intent", "What is on this screen?"},
                           {"_images", {{{"data", "UE5HAP8="}, {"mimeType", "image/png"}}}}});
  // The database file is opened a second time beside the running server, to look at the stored
  // bytes themselves.
  auto database = Database::open(data_folder() / database_file_name);
  ASSERT_TRUE(database) << database.error();
  auto images = (*database)->with_connection([&](Connection& connection) {
    std::vector<std::pair<std::string, std::string>> found;
    auto statement = connection.prepare(
        "SELECT media_type, bytes FROM mission_images WHERE mission_id = ?1 ORDER BY position");
    // A statement that cannot be prepared gives an empty list, and the comparison below then fails
    // the test.
    if (!statement) return found;
    statement->bind(id);
    while (statement->step().value_or(false)) found.emplace_back(statement->text(0), statement->blob(1));
    return found;
  });
  // The stored bytes are the decoded image, not its base64 text. The length 5 must be given
  // because the data holds a zero byte: without it the string would stop after "PNG", 3 bytes
  // long.
  EXPECT_EQ(images,
            (std::vector<std::pair<std::string, std::string>>{{"image/png", std::string("PNG\0\xff", 5)}}));
}

TEST_F(MissionsAndReviewsApiTest, MalformedLaunchesAreRefused) {
  struct Case {
    const char* description;
    json body;
    std::string error;
  };
  // Each body is wrong in one respect, so the error shows which check refused it. The budget of -1
  // lies just below the allowed range, and the blank intent gets the same answer as a missing one
  // because spaces do not count.
  const Case cases[] = {
      {"no intent", json::object(), "The mission needs an intent."},
      {"a blank intent", {{"intent", "   "}}, "The mission needs an intent."},
      {"an unknown mode",
       {{"intent", "x"}, {"mode", "turbo"}},
       "mode must be one of \"standard\", \"research\", \"audit\", \"plan\"."},
      {"a negative budget",
       {{"intent", "x"}, {"tokenBudget", -1}},
       "tokenBudget must be a whole number from 0 to 1000000000."},
      {"a flag that is no boolean",
       {{"intent", "x"}, {"sandboxWrite", "yes"}},
       "sandboxWrite must be true or false."},
      {"an unknown project",
       {{"intent", "x"}, {"projectId", "project-nope"}},
       "There is no project project-nope."},
      {"attachments without a project",
       {{"intent", "x"}, {"attachments", {"a.txt"}}},
       "Attachments need the project they belong to (projectId)."},
      {"attachments that are no paths",
       {{"intent", "x"}, {"attachments", {1}}},
       "attachments must be a list of file paths."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    EXPECT_EQ(expect(http::verb::post, "/api/missions", 400, test.body)["error"], test.error);
  }
  // The usual helper sends JSON values only, so text that is no JSON goes out through the
  // lower-level call, still with the JSON headers.
  HttpAnswer not_json = send_request(port(), http::verb::post, "/api/missions", json_headers(), "intent=x");
  EXPECT_EQ(not_json.status, 400u);
  // A refused launch must leave no mission behind, not even a failed one.
  EXPECT_TRUE(read("/api/missions")["data"].empty());
}

TEST_F(MissionsAndReviewsApiTest, MissionsAreListedByStatusNewestFirstInBothForms) {
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "10000", 1);  // the missions run until they are stopped
  std::string first = launch({{"intent", "one"}});
  std::string second = launch({{"intent", "two"}, {"adapter", "demo"}, {"mode", "audit"}});
  std::string third = launch({{"intent", "three"}});
  // Only the middle mission is stopped, so the filter has to leave a gap in the running list
  // instead of cutting off one end.
  expect(http::verb::post, "/api/missions/" + second + "/stop", 200);

  json running = read("/api/missions?status=running");
  // Launched as first, second, third, the two still running come back in reverse order of their
  // start.
  EXPECT_EQ(ids(running["data"]), (std::vector<std::string>{third, first}));
  EXPECT_EQ(running["total"], 2);
  json stopped = read("/api/missions?status=stopped")["data"].at(0);
  // The stored keys, read when running missions are restored as tabs ...
  EXPECT_EQ(stopped["assigned_adapter"], "demo");
  EXPECT_EQ(stopped["mode"], "audit");
  // ... and the page's own form, read by the recent list.
  EXPECT_EQ(stopped["adapter"], "demo");
  // The same findings that the stored key holds as the string "[]" are a real array in this form.
  EXPECT_EQ(stopped["keyFindings"], json::array());
  EXPECT_EQ(stopped["resultType"], "text");
  EXPECT_EQ(stopped["resultSummary"], "");
  EXPECT_TRUE(stopped["completedAt"].is_string());
  EXPECT_FALSE(stopped["completedAt"].get<std::string>().empty());

  // The limit shortens the list but not the total: one record is returned while 3 are counted.
  json limited = read("/api/missions?limit=1");
  EXPECT_EQ(ids(limited["data"]), std::vector<std::string>{third});
  EXPECT_EQ(limited["total"], 3);
  EXPECT_TRUE(read("/api/missions?status=complete")["data"].empty());

  struct Case {
    std::string target;
    unsigned status;
  };
  // The id with an encoded space is malformed and gives 400; a well-formed id that matches no
  // mission gives 404.
  const Case errors[] = {
      {"/api/missions?status=finished", 400},
      {"/api/missions?limit=0", 400},
      {"/api/missions/mission-none", 404},
      {"/api/missions/bad%20id", 400},
  };
  for (const Case& test : errors) {
    SCOPED_TRACE(test.target);
    EXPECT_EQ(get(test.target, bearer()).status, test.status);
  }
}

TEST_F(MissionsAndReviewsApiTest, StoppingEndsARunningMissionOnce) {
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "10000", 1);
  std::string id = launch({{"intent", "long job"}});
  // The answer to the stop already carries the final record, with its end time and duration, so a
  // client need not wait for the agent to exit.
  json stopped = expect(http::verb::post, "/api/missions/" + id + "/stop", 200);
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_TRUE(stopped["completed_at"].is_string());
  EXPECT_GE(stopped["duration_ms"].get<std::int64_t>(), 0);
  EXPECT_EQ(read("/api/missions/" + id)["status"], "stopped");

  // A second stop is a conflict, not a repeated success, and its code lets a client tell this from
  // other conflicts.
  EXPECT_EQ(expect(http::verb::post, "/api/missions/" + id + "/stop", 409)["code"], "MISSION_FINISHED");
  expect(http::verb::post, "/api/missions/mission-none/stop", 404);
}

TEST_F(MissionsAndReviewsApiTest, EachTimeAnAgentTakesATaskARunIsKept) {
  std::string task =
      expect(http::verb::post, "/api/tasks", 201,
             {{"title", "Write tests"}, {"assignedAdapter", "codex"}, {"pipelineRole", "verify"}})["id"];
  std::string other = expect(http::verb::post, "/api/tasks", 201, {{"title", "Other"}})["id"];
  // Creating a task, even one with an adapter assigned, starts no run.
  EXPECT_TRUE(read("/api/agents")["data"].empty());

  // Changes a task's status as a client would. Runs are never created directly in this test; they
  // follow from these moves.
  auto move = [&](const std::string& id, const char* status) {
    expect(http::verb::patch, "/api/tasks/" + id, 200, {{"status", status}});
  };
  move(task, "running");
  // The run copies the task's title, adapter and role, so the list can be shown without reading
  // the task.
  json first = read("/api/agents")["data"].at(0);
  EXPECT_EQ(first["taskId"], task);
  EXPECT_EQ(first["taskTitle"], "Write tests");
  EXPECT_EQ(first["adapter"], "codex");
  EXPECT_EQ(first["pipelineRole"], "verify");
  EXPECT_EQ(first["status"], "running");
  EXPECT_TRUE(first["startedAt"].is_string());
  EXPECT_TRUE(first["finishedAt"].is_null());
  EXPECT_EQ(first["tokensIn"], 0);

  struct Step {
    const char* task_status;
    const char* run_status;
  };
  // How the run ends follows where the task went.
  const Step steps[] = {{"awaiting_review", "awaiting_review"},
                        {"failed", "failed"},
                        {"verify_failed", "verify_failed"},
                        {"done", "done"},
                        {"rejected", "completed"},
                        {"cancelled", "error"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.task_status);
    // In the first round the task is already running, and this move must not open a second run. In
    // later rounds it starts a new one.
    move(task, "running");
    move(task, step.task_status);
    // The newest run comes first, so index 0 is the one that has just ended.
    const json ended = read("/api/agents?taskId=" + task)["data"].at(0);
    EXPECT_EQ(ended["status"], step.run_status);
    // The times are compared as text, which works for timestamps of one fixed format. Equal values
    // are allowed, since both moves can fall within the same millisecond.
    EXPECT_GE(ended["finishedAt"].get<std::string>(), ended["startedAt"].get<std::string>());
  }
  move(other, "running");
  // Six steps make six runs: the one started before the loop serves the first step, and the other
  // five rounds each add one. A seventh would mean that moving a running task to "running" was
  // counted again. The other task's run is filtered out.
  EXPECT_EQ(read("/api/agents?taskId=" + task)["data"].size(), std::size(steps));
  EXPECT_EQ(read("/api/agents")["data"].at(0)["taskId"], other);  // newest first
  // Seven runs exist by now, six of the first task and one of the other, so the limit really cuts
  // the list.
  EXPECT_EQ(read("/api/agents?limit=2")["data"].size(), 2u);
  EXPECT_EQ(get("/api/agents?taskId=..", bearer()).status, 400u);
}

TEST_F(MissionsAndReviewsApiTest, TheSandboxCheckFindsInstalledEngines) {
  // The folder holds nothing but a script named docker, so the result does not depend on what is
  // installed on the machine.
  TemporaryFolder tools;
  write_file(tools.path() / "docker", "#!/bin/sh\n");
  ::chmod((tools.path() / "docker").c_str(), 0755);
  // The value is copied into a string because the pointer from getenv may no longer be valid once
  // the variable is changed. A missing PATH is kept as empty text.
  std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", tools.path().c_str(), 1);
  // The server runs in this process and sees the changed PATH. Only this one request is made under
  // it, and the old value returns before the result is checked.
  json found = read("/api/sandbox/check");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(found, (json{{"docker", true}, {"qemu", false}}));
}

// Adds review assignments in the states a claim can meet: open, taken by someone else, completed,
// and belonging to another organisation. Tests begin signed out, so that each can check the
// refusal before it calls the sign-in helper.
class TeamReviewsTest : public MissionsAndReviewsApiTest {
 protected:
  // This replaces the base class's set-up, so the server has to be started here as well, before
  // the rows are inserted.
  void SetUp() override {
    start();
    insert(
        "INSERT INTO review_assignments (id, org_id, org_task_id, title, adapter, assignee_user_id, "
        "assignee_email,"
        " status, priority, escalation_deadline, sender_identity, created_at) VALUES"
        " ('as-open', 'org-a', 'ot-1', 'Review login', 'claude', NULL, NULL, 'pending', 'high',"
        "  '2030-01-01T00:00:00.000Z', 'ci-bot', '2025-01-01T00:00:00.000Z'),"
        " ('as-taken', 'org-a', 'ot-2', 'Review cache', 'codex', 'bob@example.com', 'bob@example.com',"
        "  'in_progress', 'normal', NULL, 'ci-bot', '2025-01-02T00:00:00.000Z'),"
        " ('as-done', 'org-a', 'ot-3', 'Review docs', 'gemini', NULL, NULL, 'completed', 'low', NULL, "
        "'ci-bot',"
        "  '2025-01-03T00:00:00.000Z'),"
        " ('as-elsewhere', 'org-b', 'ot-4', 'Other team', 'claude', NULL, NULL, 'pending', 'normal', NULL, "
        "'x',"
        "  '2025-01-01T00:00:00.000Z');");
  }
  // Signing in is simulated by storing an account row. It grants membership in two ways: org-a is
  // in the list of organisations, and org-t is the account's team. Neither names org-b.
  void sign_in() {
    insert(
        "INSERT INTO account (id, user_id, name, github_login, email, team_org_id, orgs_json) VALUES"
        " (1, 'user-ada', 'Ada', 'ada', 'ada@example.com', 'org-t',"
        " '[{\"id\":\"org-a\",\"name\":\"Team A\",\"role\":\"member\"}]');");
  }
};

TEST_F(TeamReviewsTest, OnlyMembersSeeTheirOrganisationsAssignments) {
  EXPECT_EQ(expect(http::verb::get, "/api/orgs/org-a/assignments", 401)["code"], "SIGN_IN_REQUIRED");
  sign_in();
  json assignments = read("/api/orgs/org-a/assignments")["assignments"];
  // The assignment of org-b must not appear in the list, although it is stored in the same table.
  EXPECT_EQ(ids(assignments), (std::vector<std::string>{"as-open", "as-taken", "as-done"}));
  // The whole object is compared, so an additional key would fail too. An unclaimed assignment has
  // a null user id but no e-mail key at all.
  EXPECT_EQ(assignments[0], (json{{"id", "as-open"},
                                  {"adapter", "claude"},
                                  {"title", "Review login"},
                                  {"assigneeUserId", nullptr},
                                  {"status", "pending"},
                                  {"priority", "high"},
                                  {"escalationDeadline", "2030-01-01T00:00:00.000Z"},
                                  {"kestruneerIdentity", "ci-bot"},
                                  {"orgTaskId", "ot-1"}}));
  EXPECT_EQ(assignments[1]["assigneeEmail"], "bob@example.com");
  // The account's team organisation counts as membership too, even without assignments.
  EXPECT_TRUE(read("/api/orgs/org-t/assignments")["assignments"].empty());
  // Assignments of org-b exist, but the user gets a refusal and not an empty list. This sets it
  // apart from org-t, which is open to the user and simply has none.
  EXPECT_EQ(expect(http::verb::get, "/api/orgs/org-b/assignments", 403)["code"], "NOT_A_MEMBER");
  expect(http::verb::get, "/api/orgs/bad%20org/assignments", 400);
}

TEST_F(TeamReviewsTest, AClaimAssignsAnOpenAssignmentToTheSignedInUser) {
  EXPECT_EQ(send(http::verb::post, "/api/orgs/org-a/assignments/as-open/claim").status, 401u);
  sign_in();
  // One request sets the assignee's id and e-mail from the account and moves the status from
  // "pending" to "in_progress".
  json claimed = expect(http::verb::post, "/api/orgs/org-a/assignments/as-open/claim", 200);
  EXPECT_EQ(claimed["id"], "as-open");
  EXPECT_EQ(claimed["assigneeUserId"], "user-ada");
  EXPECT_EQ(claimed["assigneeEmail"], "ada@example.com");
  EXPECT_EQ(claimed["status"], "in_progress");
  // The claim's answer has the same form as an entry of the list, so a client can put it in place
  // of the old one.
  EXPECT_EQ(read("/api/orgs/org-a/assignments")["assignments"][0], claimed);
  // Claiming one's own assignment again is no conflict.
  expect(http::verb::post, "/api/orgs/org-a/assignments/as-open/claim", 200);

  struct Case {
    const char* target;
    unsigned status;
    const char* code;
  };
  // The completed assignment has no assignee, so it is its status that refuses the claim. The last
  // two cases share an assignment: asked for under org-a it is not found, because the lookup stays
  // within the organisation, while under org-b the missing membership is reported.
  const Case refusals[] = {
      {"/api/orgs/org-a/assignments/as-taken/claim", 409, "ALREADY_CLAIMED"},
      {"/api/orgs/org-a/assignments/as-done/claim", 409, "ASSIGNMENT_CLOSED"},
      {"/api/orgs/org-a/assignments/as-elsewhere/claim", 404, "NOT_FOUND"},
      {"/api/orgs/org-b/assignments/as-elsewhere/claim", 403, "NOT_A_MEMBER"},
  };
  for (const Case& test : refusals) {
    SCOPED_TRACE(test.target);
    EXPECT_EQ(expect(http::verb::post, test.target, test.status)["code"], test.code);
  }
  // The refused claim must not have changed the holder; index 1 is the assignment that was already
  // taken.
  EXPECT_EQ(read("/api/orgs/org-a/assignments")["assignments"][1]["assigneeUserId"], "bob@example.com");
}

TEST_F(TeamReviewsTest, AReviewsArtifactsAreTheDiffOfTheTasksLatestRun) {
  std::string id = expect(http::verb::post, "/api/tasks", 201,
                          {{"title", "Add a greeting"}, {"description", "Greets the user by name"}})["id"];
  std::string target = "/api/orgs/org-a/review-artifacts/" + id;
  // Being signed out is refused even though the task exists on this server.
  EXPECT_EQ(send(http::verb::get, target).status, 401u);
  sign_in();
  // Before any run there is nothing to show but the description.
  EXPECT_EQ(read(target),
            (json{{"summary", "Greets the user by name"}, {"diff", ""}, {"filesChanged", json::array()}}));

  expect(http::verb::patch, "/api/tasks/" + id, 200, {{"status", "failed"}});
  // Assigning the task anew starts an agent run, unlike the plain status change before it. That
  // run produces the diff read below.
  expect(http::verb::post, "/api/tasks/" + id + "/reassign", 200, {{"adapter", "claude"}});
  json task;
  // Waits for the run to leave "running", for at least 10 seconds in total, with the limit keeping
  // a stuck run from blocking the tests.
  for (int tries = 0; tries < 2000; ++tries) {
    task = read("/api/tasks/" + id);
    if (task["status"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Checked with ASSERT because the artifacts below mean nothing unless the run has finished with
  // work to review.
  ASSERT_EQ(task["status"], "awaiting_review");
  json artifacts = read(target);
  EXPECT_EQ(artifacts["filesChanged"], json::array({"kestrune-demo-change.md"}));
  std::string diff = artifacts["diff"];
  // In a unified diff this line names the new side of the file, so the text is a real patch and
  // not just a list of names.
  EXPECT_NE(diff.find("+++ b/kestrune-demo-change.md"), std::string::npos) << diff;

  EXPECT_EQ(expect(http::verb::get, "/api/orgs/org-a/review-artifacts/no-such-task", 404)["code"],
            "NOT_FOUND");
  // The same task is refused when asked for under an organisation the user does not belong to, so
  // knowing a task's id is not enough.
  EXPECT_EQ(expect(http::verb::get, "/api/orgs/org-b/review-artifacts/" + id, 403)["code"], "NOT_A_MEMBER");
}

}  // namespace
}  // namespace kestrune::sidecar::testing
