// Plans moved step by step, promoted to goals and approved into a sequence of goals; the paper
// library's list and archiving; and the replay file a task's run leaves, with the demo agent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "sidecar/runs/task_replay.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace std::chrono_literals;

// The server is driven through its API, except that plans and papers are inserted as rows directly
// into the database, which fixes their ids, times and starting statuses. Work that goes on after
// an answer is awaited with until(), which reads an address again until its condition holds.
class PlansPapersReplaysTest : public JsonApiTest {
 protected:
  void SetUp() override { start(); }

  // Creates a project on a real git repository with one commit on main, so that goals started in
  // it have a branch and a history to work from.
  std::string project() {
    fs::path folder = folder_.path() / "project";
    fs::create_directories(folder);
    write_file(folder / "README.md", "# Project\n");
    // The name and email are given on the command line because git refuses to commit without an
    // identity and the machine may have none configured. The quotes keep a folder path with blanks
    // in one piece.
    std::string git = "git -C '" + folder.string() + "' -c user.name=T -c user.email=t@t ";
    // The three commands are joined with &&, so the result is 0 only if all of them succeeded.
    EXPECT_EQ(
        std::system((git + "init -q -b main && " + git + "add -A && " + git + "commit -qm first").c_str()),
        0);
    return send(http::verb::post, "/api/projects", {{"name", "demo"}, {"directory", folder.string()}})
        .json()["id"];
  }
  // A plan of four pending steps, the second with a description.
  void plan(std::string_view id = "plan-1", std::string_view status = "active") {
    // Step ids are the plan's id plus a letter, so "plan-1" gets plan-1-a to plan-1-d and several
    // plans can exist side by side. The arguments are pasted into the SQL as they are and must not
    // contain a quote.
    insert("INSERT INTO plans (id, title, status, created_at) VALUES ('" + std::string(id) +
           "', 'Parser', '" + std::string(status) +
           "', '2025-01-01T00:00:00.000Z');"
           "INSERT INTO plan_steps (id, plan_id, step_order, title, description, status) VALUES"
           " ('" +
           std::string(id) + "-a', '" + std::string(id) +
           "', 1, 'Tokens', NULL, 'pending'),"
           " ('" +
           std::string(id) + "-b', '" + std::string(id) +
           "', 2, 'Tree', 'Build the tree', 'pending'),"
           " ('" +
           std::string(id) + "-c', '" + std::string(id) +
           "', 3, 'Errors', NULL, 'pending'),"
           " ('" +
           std::string(id) + "-d', '" + std::string(id) + "', 4, 'Docs', NULL, 'pending');");
  }
  // The plan is passed separately from the step, so a test can ask for a step under a plan it does
  // not belong to. The whole answer is returned, since many callers expect a refusal.
  HttpAnswer step_to(std::string_view step, std::string_view status, std::string_view plan_id = "plan-1") {
    return send(http::verb::patch, "/api/plans/" + std::string(plan_id) + "/steps/" + std::string(step),
                {{"status", status}});
  }
  // An unknown id gives a null value. Reading ["status"] from that is null again, so the caller's
  // comparison fails instead of throwing.
  static json step_of(const json& plan, std::string_view id) {
    for (const json& step : plan["steps"]) {
      if (step["id"] == id) return step;
    }
    return json();
  }
};

TEST_F(PlansPapersReplaysTest, StepsMoveThroughTheirStatusesAndAFinishedPlanCompletes) {
  plan();
  HttpAnswer started = step_to("plan-1-a", "in_progress");
  ASSERT_EQ(started.status, 200u) << started.body;
  // The whole object is compared, so an additional field in the answer fails the test as well as a
  // wrong one.
  EXPECT_EQ(started.json(), (json{{"id", "plan-1-a"},
                                  {"step_order", 1},
                                  {"title", "Tokens"},
                                  {"description", nullptr},
                                  {"status", "in_progress"},
                                  {"promoted_to_goal_id", nullptr}}));
  EXPECT_EQ(step_to("plan-1-a", "completed").status, 200u);
  EXPECT_EQ(step_to("plan-1-b", "skipped").status, 200u);
  EXPECT_EQ(step_to("plan-1-c", "failed").status, 200u);
  EXPECT_EQ(step_to("plan-1-d", "completed").status, 200u);
  // All four steps have left "pending", but c has failed, and a failed step keeps the plan from
  // completing.
  EXPECT_EQ(read("/api/plans/plan-1")["status"], "active");
  // A failed step can be put back to pending and tried again. Once c is completed the plan
  // completes, although b was only skipped: skipped counts as settled.
  EXPECT_EQ(step_to("plan-1-c", "pending").status, 200u);
  EXPECT_EQ(step_to("plan-1-c", "completed").status, 200u);
  EXPECT_EQ(read("/api/plans/plan-1")["status"], "completed");

  // The second plan makes the next check meaningful: plan-1-a exists, but not in plan-2, so the
  // address is a 404 and not a change to another plan's step.
  plan("plan-2");
  EXPECT_EQ(step_to("plan-1-a", "pending", "plan-2").status, 404u);
  EXPECT_EQ(step_to("plan-2-zz", "pending", "plan-2").status, 404u);
  // "done" is a status for goals and not for steps; the other two bodies lack a status or give a
  // number.
  for (const json& body : {json{{"status", "done"}}, json::object(), json{{"status", 3}}})
    EXPECT_EQ(send(http::verb::patch, "/api/plans/plan-2/steps/plan-2-a", body).status, 400u) << body.dump();
  EXPECT_EQ(step_of(read("/api/plans/plan-2"), "plan-2-a")["status"], "pending");
}

TEST_F(PlansPapersReplaysTest, APromotedStepIsAGoalOfItsProjectAndIsPromotedOnce) {
  std::string project_id = project();
  plan();
  // Skipped now so that its promotion can be refused further down.
  ASSERT_EQ(step_to("plan-1-c", "skipped").status, 200u);
  HttpAnswer promoted =
      send(http::verb::post, "/api/plans/plan-1/steps/plan-1-b/promote", {{"projectId", project_id}});
  ASSERT_EQ(promoted.status, 200u) << promoted.body;
  // The answer is the whole plan, so the promoted step has to be looked up in it.
  json step = step_of(promoted.json(), "plan-1-b");
  ASSERT_TRUE(step["promoted_to_goal_id"].is_string()) << promoted.body;
  // Promotion only links the step to a goal; its own status does not move.
  EXPECT_EQ(step["status"], "pending");
  json goal = read("/api/goals/" + step["promoted_to_goal_id"].get<std::string>());
  // The goal takes its title and description from the step, which is why the step that has a
  // description is the one promoted.
  EXPECT_EQ(goal["title"], "Tree");
  EXPECT_EQ(goal["description"], "Build the tree");
  EXPECT_EQ(goal["project_id"], project_id);
  EXPECT_EQ(goal["status"], "pending");

  auto promote = [&](std::string_view plan_step, const json& body) {
    return send(http::verb::post, "/api/plans/plan-1/steps/" + std::string(plan_step) + "/promote", body)
        .status;
  };
  EXPECT_EQ(promote("plan-1-b", {{"projectId", project_id}}), 409u);  // already a goal
  EXPECT_EQ(promote("plan-1-c", {{"projectId", project_id}}), 409u);  // skipped
  ASSERT_EQ(step_to("plan-1-d", "completed").status, 200u);
  EXPECT_EQ(promote("plan-1-d", {{"projectId", project_id}}), 409u);  // completed
  // Here an unknown project is a 404, while creating a goal directly with one is a 400.
  EXPECT_EQ(promote("plan-1-a", {{"projectId", "project-none"}}), 404u);
  EXPECT_EQ(promote("plan-1-zz", {{"projectId", project_id}}), 404u);
  EXPECT_EQ(promote("plan-1-a", json::object()), 400u);
  // Only the first promotion made a goal; none of the refused ones left one behind.
  EXPECT_EQ(read("/api/goals")["total"], 1);
}

TEST_F(PlansPapersReplaysTest, AnApprovedPlanRunsItsGoalsInTurnUntilOneFails) {
  std::string project_id = project();
  plan();
  // A step promoted before the approval stays the user's own goal.
  ASSERT_EQ(
      send(http::verb::post, "/api/plans/plan-1/steps/plan-1-c/promote", {{"projectId", project_id}}).status,
      200u);

  // The refusal must leave the plan active, or the approval that follows would be a conflict.
  EXPECT_EQ(send(http::verb::post, "/api/plans/plan-1/approve", {{"projectId", "project-none"}}).status,
            404u);
  HttpAnswer approved = send(http::verb::post, "/api/plans/plan-1/approve", {{"projectId", project_id}});
  ASSERT_EQ(approved.status, 200u) << approved.body;
  EXPECT_EQ(approved.json()["status"], "executing");
  EXPECT_EQ(send(http::verb::post, "/api/plans/plan-1/approve", {{"projectId", project_id}}).status, 409u);

  // Approval gives each remaining step its goal at once, although only the first one starts. A
  // step without a goal would make one of these conversions to a string throw.
  json now = read("/api/plans/plan-1");
  std::string first = step_of(now, "plan-1-a")["promoted_to_goal_id"];
  std::string second = step_of(now, "plan-1-b")["promoted_to_goal_id"];
  std::string own = step_of(now, "plan-1-c")["promoted_to_goal_id"];
  std::string last = step_of(now, "plan-1-d")["promoted_to_goal_id"];
  EXPECT_EQ(step_of(now, "plan-1-a")["status"], "in_progress");
  EXPECT_EQ(step_of(now, "plan-1-b")["status"], "pending");
  // The goal runs while the test looks at it, so its exact status is not predictable; it is enough
  // that it has left "pending".
  EXPECT_NE(read("/api/goals/" + first)["status"], "pending");
  EXPECT_EQ(read("/api/goals/" + second)["status"], "pending");
  EXPECT_EQ(read("/api/goals/" + last)["status"], "pending");

  // The second goal, finished by hand before its turn, is passed over as done; the user's own goal
  // is not started.
  ASSERT_EQ(send(http::verb::patch, "/api/goals/" + second, {{"status", "done"}}).status, 200u);
  ASSERT_EQ(send(http::verb::patch, "/api/goals/" + first, {{"status", "done"}}).status, 200u);
  // The plan moves on after the goal's change has been answered, so the test waits for step d.
  // Reaching it shows that b was passed over and c left out.
  now = until("/api/plans/plan-1",
              [](const json& plan) { return step_of(plan, "plan-1-d")["status"] == "in_progress"; });
  EXPECT_EQ(step_of(now, "plan-1-a")["status"], "completed");
  EXPECT_EQ(step_of(now, "plan-1-b")["status"], "completed");
  EXPECT_NE(read("/api/goals/" + last)["status"], "pending");
  EXPECT_EQ(read("/api/goals/" + own)["status"], "pending");

  // Failed: its step fails and so does the plan.
  ASSERT_EQ(send(http::verb::post, "/api/goals/" + last + "/cancel").status, 200u);
  now = until("/api/plans/plan-1", [](const json& plan) { return plan["status"] == "failed"; });
  EXPECT_EQ(step_of(now, "plan-1-d")["status"], "failed");
  // The step the user promoted is not touched by the plan's failure either.
  EXPECT_EQ(step_of(now, "plan-1-c")["status"], "pending");
}

TEST_F(PlansPapersReplaysTest, AnApprovalNeedsAnActivePlanWithAStepToRun) {
  std::string project_id = project();
  plan("plan-done", "completed");
  EXPECT_EQ(send(http::verb::post, "/api/plans/plan-done/approve", {{"projectId", project_id}}).status, 409u);
  // This plan is active, but all its steps are in progress, so there is nothing left for an
  // approval to start.
  plan("plan-busy");
  for (std::string_view step : {"plan-busy-a", "plan-busy-b", "plan-busy-c", "plan-busy-d"})
    ASSERT_EQ(step_to(step, "in_progress", "plan-busy").status, 200u);
  EXPECT_EQ(send(http::verb::post, "/api/plans/plan-busy/approve", {{"projectId", project_id}}).status, 409u);
  // A refused approval changes nothing: the plan is still active and, as the last check shows, no
  // goals were made.
  EXPECT_EQ(read("/api/plans/plan-busy")["status"], "active");
  EXPECT_EQ(send(http::verb::post, "/api/plans/plan-none/approve", {{"projectId", project_id}}).status, 404u);
  EXPECT_EQ(read("/api/goals")["total"], 0);
}

TEST_F(PlansPapersReplaysTest, PapersAreListedNewestFirstAndArchivedOnce) {
  // The rows go in from oldest to newest, so a list in order of insertion would come out the wrong
  // way round.
  insert(
      "INSERT INTO papers (id, title, source_type, source_value, status, created_at, updated_at) VALUES"
      " ('paper-old', 'Old', 'url', 'https://example.test/a', 'done', '2025-01-01T00:00:00.000Z', "
      "'2025-01-01'),"
      " ('paper-mid', 'Mid', 'abstract', 'Text', 'pending', '2025-02-01T00:00:00.000Z', '2025-02-01'),"
      " ('paper-new', 'New', 'abstract', 'Text', 'pending', '2025-03-01T00:00:00.000Z', '2025-03-01');");
  auto ids = [](const json& answer) {
    std::vector<std::string> found;
    for (const json& paper : answer["data"]) found.push_back(paper["id"]);
    return found;
  };
  json all = read("/api/papers?limit=100");
  EXPECT_EQ(ids(all), (std::vector<std::string>{"paper-new", "paper-mid", "paper-old"}));
  EXPECT_EQ(all["total"], 3);
  // Two papers are pending and the limit is 1: the newest comes back and the total is 2.
  json pending = read("/api/papers?limit=1&status=pending");
  EXPECT_EQ(ids(pending), (std::vector<std::string>{"paper-new"}));
  EXPECT_EQ(pending["total"], 2);
  // 100 was accepted above and 101 is refused, which fixes the upper end of the range.
  for (const char* refused : {"/api/papers?limit=0", "/api/papers?limit=101", "/api/papers?status=lost"})
    EXPECT_EQ(get(refused, bearer()).status, 400u) << refused;

  // Deleting only sets the status to "archived"; the record remains and can still be listed. Doing
  // it again gives the same answer rather than an error.
  HttpAnswer archived = send(http::verb::delete_, "/api/papers/paper-mid");
  ASSERT_EQ(archived.status, 200u) << archived.body;
  EXPECT_EQ(archived.json()["status"], "archived");
  HttpAnswer again = send(http::verb::delete_, "/api/papers/paper-mid");
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.json()["status"], "archived");
  EXPECT_EQ(read("/api/papers?status=archived")["total"], 1);
  EXPECT_EQ(send(http::verb::delete_, "/api/papers/paper-none").status, 404u);
}

TEST_F(PlansPapersReplaysTest, AFinishedDemoRunLeavesItsTasksReplay) {
  EXPECT_EQ(read("/api/replay"), (json{{"data", json::array()}}));
  std::string project_id = project();
  std::string goal_id =
      send(http::verb::post, "/api/goals", {{"title", "Add a greeting"}, {"projectId", project_id}})
          .json()["id"];
  ASSERT_EQ(send(http::verb::post, "/api/goals/" + goal_id + "/start").status, 200u);
  // The size is checked before the statuses because all_of is true for an empty list and would end
  // the wait too early.
  json specs = until("/api/specs?goalId=" + goal_id, [](const json& answer) {
    return answer["data"].size() == 3 && std::ranges::all_of(answer["data"], [](const json& spec) {
             return spec["status"] == "pending_review";
           });
  })["data"];
  // The run stops until its specs are reviewed; all three are approved here before the task is
  // awaited.
  for (const json& spec : specs)
    ASSERT_EQ(send(http::verb::post, "/api/specs/" + spec["id"].get<std::string>() + "/approve").status,
              200u);
  json tasks = until("/api/tasks?goalId=" + goal_id, [](const json& answer) {
    return answer["data"].size() == 1 && answer["data"][0]["status"] == "awaiting_review";
  })["data"];
  const std::string task_id = tasks[0]["id"];

  // Waits again, as the task can reach its review status before the replay is listed.
  json listed = until("/api/replay", [](const json& answer) { return !answer["data"].empty(); });
  EXPECT_EQ(listed["data"], (json::array({{{"id", task_id}}})));
  json replay = read("/api/replay/" + task_id);
  EXPECT_EQ(replay["task"],
            (json{{"id", task_id}, {"title", "Implement: Add a greeting"}, {"goalTitle", "Add a greeting"}}));
  EXPECT_EQ(replay["pipeline"]["stage"], "implement");
  // The demo agent's token count is not fixed by this test, only that some were counted.
  EXPECT_GT(replay["pipeline"]["tokensOut"].get<int>(), 0);
  std::vector<std::string> types;
  for (const json& decision : replay["decisions"]) types.push_back(decision["type"]);
  // The order is part of the check: the start, the file the demo agent adds, the verification and
  // the end.
  EXPECT_EQ(types, (std::vector<std::string>{"task_start", "file_change", "verify", "task_complete"}));
  EXPECT_EQ(replay["decisions"][1]["affectedFiles"], json::array({"kestrune-demo-change.md"}));
  EXPECT_EQ(replay["decisions"][1]["decision"], "Added kestrune-demo-change.md");
  EXPECT_EQ(replay["decisions"][2]["decision"], "Verification: pass");

  EXPECT_EQ(get("/api/replay/task-none", bearer()).status, 404u);
  // The id decodes to "../kestrune-server.db", a path out of the replay folder, and is refused for
  // its shape with a 400 before any lookup could answer 404.
  EXPECT_EQ(get("/api/replay/..%2Fkestrune-server.db", bearer()).status, 400u);
}

// The agent's own decision lines join the run's entries in time order, with only their known fields.
TEST(TaskReplay, TheAgentsDecisionLinesJoinInTimeOrder) {
  // The record is filled in by hand, so this test needs no server and no agent, and each time and
  // count is known.
  TaskRunRecord record;
  record.task_id = "task-1";
  record.task_title = "Parse";
  record.goal_title = "Parser";
  record.stage = "implement";
  record.agent = "claude";
  record.tokens = {{1200, 300}};
  record.started_at = "2026-01-01T10:00:00.000Z";
  record.ended_at = "2026-01-01T10:05:00.000Z";
  record.succeeded = false;
  record.end_message = "Exit code 1.";
  // The path, the kind of change, and the lines added and removed.
  record.files = {{"src/a.ts", "modified", 3, 1}};
  auto line = [](std::string role, std::string content, std::string ts) {
    return TranscriptMessage{0, std::move(role), std::move(content), std::move(ts)};
  };
  // Only two of the five lines become decisions. The plain sentence is not JSON, "musing" is not a
  // known type, and the "security" line comes from the system and not from the agent.
  record.output = {
      line("agent", "Reading.", "2026-01-01T10:01:00.000Z"),
      line(
          "agent",
          R"({"type":"architecture","id":"A-1","decision":"One pass","rationale":"Simple","affectedFiles":["src/a.ts",3],)"
          R"("alternatives":[{"option":"Two passes","rejectedBecause":"Slow"}],"flaggedAsDeviation":true,"securitySpecRef":"SEC-1","extra":1})",
          "2026-01-01T10:02:00.000Z"),
      line("agent", R"({"type":"musing","decision":"ignored"})", "2026-01-01T10:03:00.000Z"),
      line("system", R"({"type":"security","decision":"not the agent's"})", "2026-01-01T10:03:00.000Z"),
      line("agent", R"({"type":"assumption","decision":"UTF-8 input"})", "2026-01-01T10:04:00.000Z"),
  };
  json replay = task_replay(record);
  std::vector<std::string> types;
  for (const json& decision : replay["decisions"]) types.push_back(decision["type"]);
  // The agent's decisions are placed between the start and the file change. There is no "verify"
  // entry because the record holds no verification.
  EXPECT_EQ(types, (std::vector<std::string>{"task_start", "architecture", "assumption", "file_change",
                                             "task_complete"}));
  // Unknown or unfit parts are dropped without losing the decision: the "extra" field is gone, and
  // so is the number 3 among the affected files. The time is that of the transcript line.
  EXPECT_EQ(replay["decisions"][1],
            (json{{"id", "A-1"},
                  {"type", "architecture"},
                  {"timestamp", "2026-01-01T10:02:00.000Z"},
                  {"decision", "One pass"},
                  {"rationale", "Simple"},
                  {"affectedFiles", {"src/a.ts"}},
                  {"alternatives", {{{"option", "Two passes"}, {"rejectedBecause", "Slow"}}}},
                  {"flaggedAsDeviation", true},
                  {"securitySpecRef", "SEC-1"}}));
  // The assumption line has no id of its own, so one is made for it.
  EXPECT_EQ(replay["decisions"][2]["id"], "agent-2");
  // The text is built from the counts in the file's entry, 3 and 1.
  EXPECT_EQ(replay["decisions"][3]["rationale"], "3 lines added, 1 removed.");
  EXPECT_EQ(replay["decisions"][4]["decision"], "Run failed");
  EXPECT_EQ(replay["pipeline"],
            (json{{"stage", "implement"}, {"agent", "claude"}, {"tokensIn", 1200}, {"tokensOut", 300}}));
}

}  // namespace
}  // namespace kestrune::sidecar::testing
