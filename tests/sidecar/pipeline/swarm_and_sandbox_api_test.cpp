// Swarms and isolated workspaces against the running server with the demo agent: a swarm's
// partitions each change their own share and are verified together, abort stops them, and an
// isolated goal's work reaches the project only when applied, or goes with a discard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sidecar/pipeline/goal_swarms.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace std::chrono_literals;

// The tests take goals down two paths over HTTP and check the results in the project's folder with
// git. A swarm is posted straight to a goal made by goal(), which need not be started. An isolated
// goal goes through task_awaiting_review, which starts it and approves its specs, and then through
// finish, which approves the task and waits until the goal is done, the state that applying its
// workspace requires. The demo agent's pace and length come from environment variables shared by
// the whole process, so TearDown puts them back.
class SwarmAndSandboxApiTest : public JsonApiTest {
 protected:
  void SetUp() override { start(); }
  // Done here and not at the end of the test that slows the agent, because a failed ASSERT_ leaves
  // a test early and the slow settings would carry over to the next tests in this process.
  void TearDown() override {
    ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 1);
    ::unsetenv("KESTRUNE_DEMO_AGENT_LINES");
  }

  std::string git(const std::string& arguments) {
    std::string command =
        "git -C '" + project_folder().string() + "' -c user.name=T -c user.email=t@t " + arguments;
    // The pipe carries standard output only; what git prints as an error goes to the test's own
    // error output.
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    // pclose waits for git and gives its exit status, so it comes after the loop has read to the
    // end. Any git command that fails is thereby a test failure, even where the caller ignores the
    // output.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
  }
  fs::path project_folder() const { return folder_.path() / "project"; }

  // A project of three top-level folders and a file at its top, committed on "main".
  std::string project() {
    fs::create_directories(project_folder());
    write_file(project_folder() / "README.md", "# Project\n");
    // Each folder is a module when a swarm splits the project, and README.md, which lies in none,
    // joins the first. That gives the three partitions the "module" strategy is expected to make.
    for (std::string folder : {"api", "docs", "web"}) {
      fs::create_directories(project_folder() / folder);
      write_file(project_folder() / folder / "index.md", "# " + folder + "\n");
    }
    git("init -q -b main");
    git("add -A");
    git("commit -qm first");
    return send(http::verb::post, "/api/projects",
                {{"name", "demo"}, {"directory", project_folder().string()}})
        .json()["id"];
  }
  // The goal is only created, not started, so it has no design documents yet.
  std::string goal(const std::string& project_id, bool sandbox, const std::string& title = "Add a greeting") {
    HttpAnswer created = send(http::verb::post, "/api/goals",
                              {{"title", title}, {"projectId", project_id}, {"sandbox", sandbox}});
    EXPECT_EQ(created.status, 201u) << created.body;
    return created.json()["id"];
  }
  // Started, its specs approved, its one task's work waiting for review.
  std::string task_awaiting_review(const std::string& goal_id) {
    EXPECT_EQ(send(http::verb::post, "/api/goals/" + goal_id + "/start").status, 200u);
    json specs = until("/api/specs?goalId=" + goal_id, [](const json& answer) {
      // An empty list would satisfy all_of, so the count of three keeps the wait from ending
      // before the specs are stored.
      return answer["data"].size() == 3 && std::ranges::all_of(answer["data"], [](const json& spec) {
               return spec["status"] == "pending_review";
             });
    })["data"];
    for (const json& spec : specs)
      EXPECT_EQ(send(http::verb::post, "/api/specs/" + spec["id"].get<std::string>() + "/approve").status,
                200u);
    json tasks = until("/api/tasks?goalId=" + goal_id, [](const json& answer) {
      return answer["data"].size() == 1 && answer["data"][0]["status"] == "awaiting_review";
    });
    return tasks["data"][0]["id"];
  }
  // Works only while the goal has a workspace: after a discard sandbox_id is null, which does not
  // convert to a string and throws.
  std::string sandbox_of(const std::string& goal_id) { return read("/api/goals/" + goal_id)["sandbox_id"]; }
  void finish(const std::string& goal_id, const std::string& task_id) {
    EXPECT_EQ(send(http::verb::patch, "/api/tasks/" + task_id, {{"status", "approved"}}).status, 200u);
    until("/api/goals/" + goal_id, [](const json& goal) { return goal["status"] == "done"; });
  }
};

// Calls split_project directly, so it needs neither the fixture nor a server.
TEST(SwarmSplit, SharesTheProjectOutByStrategy) {
  const std::vector<std::string> files = {"README.md", "api/a.cpp",  "api/b.cpp",
                                          "docs/x.md", "web/app.ts", "web/y.ts"};
  using Shares = std::vector<std::vector<std::string>>;
  struct Case {
    std::string strategy;
    int agents;
    Shares shares;
  };
  // The agent count is an upper limit: "module" with 5 still gives three shares, one per folder.
  // "component" deals the folders out in turn, so with 2 agents api/ and web/ go to the first
  // share and docs/ to the second, and README.md joins the first. "file" deals single files the
  // same way: with 4 agents the fifth, web/app.ts, lands beside README.md and the sixth, web/y.ts,
  // beside api/a.cpp.
  for (const Case& each : std::vector<Case>{
           {"module", 5, {{"api/", "README.md"}, {"docs/"}, {"web/"}}},
           {"component", 2, {{"api/", "web/", "README.md"}, {"docs/"}}},
           {"auto", 3, {{"api/", "README.md"}, {"docs/"}, {"web/"}}},
           {"file",
            4,
            {{"README.md", "web/app.ts"}, {"api/a.cpp", "web/y.ts"}, {"api/b.cpp"}, {"docs/x.md"}}},
       })
    EXPECT_EQ(split_project(files, each.strategy, each.agents), each.shares) << each.strategy;
  // Without two folders "auto" goes by files, and a project without folders has no modules.
  EXPECT_EQ(split_project({"a.txt", "b.txt", "src/c.txt"}, "auto", 2),
            (Shares{{"a.txt", "src/c.txt"}, {"b.txt"}}));
  // Two files for three agents make two shares, so no agent is given an empty one.
  EXPECT_EQ(split_project({"a.txt", "b.txt"}, "module", 3), (Shares{{"a.txt"}, {"b.txt"}}));
  EXPECT_TRUE(split_project({}, "file", 3).empty());
}

TEST_F(SwarmAndSandboxApiTest, ASwarmCompletesWithEachPartitionOnItsOwnShare) {
  std::string goal_id = goal(project(), false);
  // A goal without a swarm answers 200 with null, while an unknown goal is a 404, so a client can
  // tell the two apart.
  HttpAnswer none = get("/api/goals/" + goal_id + "/swarm", bearer());
  EXPECT_EQ(none.status, 200u);
  EXPECT_TRUE(none.json().is_null());
  EXPECT_EQ(get("/api/goals/no-such-goal/swarm", bearer()).status, 404u);

  HttpAnswer deployed = send(http::verb::post, "/api/goals/" + goal_id + "/swarm",
                             {{"maxAgents", 3}, {"partitionStrategy", "module"}});
  ASSERT_EQ(deployed.status, 201u) << deployed.body;
  EXPECT_EQ(deployed.json()["agentCount"], 3);
  // Waits for either end state, so that a failed swarm stops the wait and is printed by the check
  // below.
  json swarm = until("/api/goals/" + goal_id + "/swarm", [](const json& answer) {
    return answer["status"] == "complete" || answer["status"] == "failed";
  });
  ASSERT_EQ(swarm["status"], "complete") << swarm.dump();
  EXPECT_EQ(swarm["conflicts"], json::array());
  std::vector<std::string> descriptions;
  for (const json& partition : swarm["partitions"]) {
    EXPECT_EQ(partition["status"], "verified");
    descriptions.push_back(partition["description"]);
    auto diff = server_->runner().diff(partition["runId"].get<std::string>());
    ASSERT_TRUE(diff) << diff.error().message;
    ASSERT_EQ(diff->files.size(), 1u);
    std::string description = partition["description"];
    // The part before the comma is the share's folder: "api/, README.md" gives "api/". "docs/" has
    // no comma, so find returns npos and substr keeps the whole string.
    EXPECT_TRUE(diff->files[0].path.starts_with(description.substr(0, description.find(','))))
        << diff->files[0].path;
  }
  EXPECT_EQ(descriptions, (std::vector<std::string>{"api/, README.md", "docs/", "web/"}));
  std::vector<int> merge_order;
  for (const json& partition : swarm["partitions"]) merge_order.push_back(partition["mergeOrder"]);
  // The merge order follows the order in which the partitions are listed, starting at 0.
  EXPECT_EQ(merge_order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(fs::exists(project_folder() / "api" / "kestrune-demo-change.md"))
      << "each works in its own worktree";

  // Each partition's change waits for review as a task of the goal that owns the partition's run.
  json tasks = read("/api/tasks?goalId=" + goal_id)["data"];
  ASSERT_EQ(tasks.size(), 3u) << tasks.dump();
  for (const json& partition : swarm["partitions"]) {
    ASSERT_TRUE(partition["taskId"].is_string()) << partition.dump();
    // The last argument is a projection: the search compares each task's id, not the whole task,
    // with the partition's taskId.
    auto task = std::ranges::find(tasks, partition["taskId"], [](const json& each) { return each["id"]; });
    // Has to stop the test on failure, since the lines below dereference the iterator.
    ASSERT_NE(task, tasks.end());
    EXPECT_EQ((*task)["status"], "awaiting_review");
    EXPECT_EQ((*task)["pipeline_role"], "implement");
    EXPECT_EQ((*task)["title"], "Add a greeting (" + partition["description"].get<std::string>() + ")");
    json runs = read("/api/agents?taskId=" + partition["taskId"].get<std::string>())["data"];
    ASSERT_EQ(runs.size(), 1u);
    // The task's only run is the partition's own: the review task is tied to work already done and
    // starts no run of its own.
    EXPECT_EQ(runs[0]["id"], partition["runId"]);
  }
}

TEST_F(SwarmAndSandboxApiTest,
       ASwarmWaitsWhileTheDesignAwaitsReviewAndAnAgentThatChangesNothingLeavesNoBranch) {
  std::string project_id = project();
  std::string started = goal(project_id, false, "Designed first");
  ASSERT_EQ(send(http::verb::post, "/api/goals/" + started + "/start").status, 200u);
  // The refusal depends on the documents waiting for review, so the deploy must not be sent before
  // all three are.
  until("/api/specs?goalId=" + started, [](const json& answer) {
    return answer["data"].size() == 3 && std::ranges::all_of(answer["data"], [](const json& spec) {
             return spec["status"] == "pending_review";
           });
  });
  HttpAnswer refused = send(http::verb::post, "/api/goals/" + started + "/swarm", {{"maxAgents", 3}});
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(refused.json()["code"], "DESIGN_AWAITS_REVIEW");
  EXPECT_EQ(refused.json()["error"],
            "The goal's design documents await review. Approve them, then deploy the swarm.");
  EXPECT_EQ(get("/api/goals/" + started + "/swarm", bearer()).json(), json()) << "nothing was deployed";

  // An implementing agent that only prints: its runs end with nothing to review, and nothing stays.
  HttpAnswer agent = send(http::verb::post, "/api/agents/custom",
                          {{"displayName", "Talker"},
                           {"command", "/bin/echo"},
                           {"argsTemplate", {"{{prompt}}"}},
                           {"outputFormat", "text"}});
  ASSERT_EQ(agent.status, 201u) << agent.body;
  // The swarm below names no agent of its own, so the custom one has to be set in the default
  // profile before the deploy.
  ASSERT_EQ(send(http::verb::patch, "/api/profiles/profile-default", {{"implementAgent", agent.json()["id"]}})
                .status,
            200u);
  // This goal is never started, so no design documents hold it back and its deploy is accepted
  // where the first goal's was refused.
  std::string idle = goal(project_id, false, "Talk only");
  ASSERT_EQ(send(http::verb::post, "/api/goals/" + idle + "/swarm", {{"maxAgents", 2}}).status, 201u);
  json swarm = until("/api/goals/" + idle + "/swarm", [](const json& answer) {
    return answer["status"] == "complete" || answer["status"] == "failed";
  });
  // /bin/echo prints the prompt and writes no file. With no change from any partition the swarm
  // counts as failed, not as complete with nothing in it.
  EXPECT_EQ(swarm["status"], "failed") << swarm.dump();
  EXPECT_EQ(read("/api/tasks?goalId=" + idle)["data"], json::array());
  EXPECT_EQ(git("branch --list 'kestrune/swarm-*'"), "");
  EXPECT_EQ(git("worktree list --porcelain").find("swarm-"), std::string::npos);
}

TEST_F(SwarmAndSandboxApiTest, AbortStopsTheSwarmsRunsAndASecondSwarmWaitsForTheFirst) {
  std::string goal_id = goal(project(), false);
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "100", 1);
  ::setenv("KESTRUNE_DEMO_AGENT_LINES", "600", 1);
  // The pace and length are set before the deploy so that its runs are still going when the second
  // deploy and the abort arrive. Had they ended by themselves, the second deploy would not be
  // refused and there would be nothing to abort.
  json swarm = send(http::verb::post, "/api/goals/" + goal_id + "/swarm",
                    {{"maxAgents", 2}, {"partitionStrategy", "file"}})
                   .json();
  ASSERT_EQ(swarm["status"], "running") << swarm.dump();
  HttpAnswer second = send(http::verb::post, "/api/goals/" + goal_id + "/swarm",
                           {{"maxAgents", 2}, {"partitionStrategy", "auto"}});
  EXPECT_EQ(second.status, 409u);
  EXPECT_EQ(second.json()["code"], "SWARM_RUNNING");

  std::string abort = "/api/swarms/" + swarm["id"].get<std::string>() + "/abort";
  HttpAnswer aborted = send(http::verb::post, abort);
  ASSERT_EQ(aborted.status, 200u) << aborted.body;
  EXPECT_EQ(aborted.json()["status"], "aborted");
  // The abort can answer before its runs have ended, so this polls for up to 2000 waits of 5 ms,
  // about ten seconds. The check after the loop tells whether they ended or the loop gave up.
  for (int tries = 0; tries < 2000 && !server_->runner().runs_of_goal(goal_id).empty(); ++tries)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(server_->runner().runs_of_goal(goal_id).empty());
  json stopped = read("/api/goals/" + goal_id + "/swarm");
  for (const json& partition : stopped["partitions"]) EXPECT_EQ(partition["status"], "aborted");
  EXPECT_EQ(send(http::verb::post, abort).status, 409u) << "an aborted swarm cannot be aborted again";

  // The list: newest first, by status, at most the limit.
  ::unsetenv("KESTRUNE_DEMO_AGENT_LINES");
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 1);
  // Accepted on the same goal, so only a running swarm blocks another, not an aborted one. No
  // strategy is sent, which shows that the field is optional.
  json next = send(http::verb::post, "/api/goals/" + goal_id + "/swarm", {{"maxAgents", 2}}).json();
  // The query is appended as it stands, with its own question mark; the ids come back in the
  // server's order.
  auto ids = [&](std::string_view query) {
    std::vector<std::string> found;
    json answer = read("/api/swarms" + std::string(query));
    for (const json& each : answer["data"]) found.push_back(each["id"]);
    return found;
  };
  // The second swarm must be complete before the lists are read, or it would turn up under
  // status=running, which is expected to be empty.
  until("/api/goals/" + goal_id + "/swarm",
        [](const json& answer) { return answer["status"] == "complete"; });
  EXPECT_EQ(ids(""), (std::vector<std::string>{next["id"], swarm["id"]}));
  EXPECT_EQ(ids("?status=aborted"), (std::vector<std::string>{swarm["id"]}));
  EXPECT_EQ(ids("?status=running&limit=10"), std::vector<std::string>{});
  EXPECT_EQ(ids("?limit=1"), (std::vector<std::string>{next["id"]}));
  EXPECT_EQ(read("/api/swarms")["data"][0]["partitions"].size(), 2u);
  // A status that does not exist is an error, not an empty list as for one that merely matches
  // nothing.
  EXPECT_EQ(get("/api/swarms?status=asleep", bearer()).status, 400u);
}

TEST_F(SwarmAndSandboxApiTest, DeployingRefusesBadRequestsAndFinishedGoals) {
  std::string goal_id = goal(project(), false);
  std::string deploy = "/api/goals/" + goal_id + "/swarm";
  // One agent is too few and six are too many. The third body has an accepted count, so its
  // refusal comes from the strategy alone.
  for (const auto& [body, status] : std::vector<std::pair<json, unsigned>>{
           {{{"maxAgents", 1}}, 400u},
           {{{"maxAgents", 6}}, 400u},
           {{{"maxAgents", 3}, {"partitionStrategy", "random"}}, 400u},
       })
    EXPECT_EQ(send(http::verb::post, deploy, body).status, status) << body.dump();
  // The body is valid, so the 404 is about the goal.
  EXPECT_EQ(send(http::verb::post, "/api/goals/no-such-goal/swarm", {{"maxAgents", 3}}).status, 404u);
  EXPECT_EQ(send(http::verb::post, "/api/swarms/no-such-swarm/abort").status, 404u);

  // A cancelled goal counts as finished for a deploy. The body sent next is valid, so only the
  // goal's state can refuse it.
  ASSERT_EQ(send(http::verb::post, "/api/goals/" + goal_id + "/cancel").status, 200u);
  HttpAnswer finished = send(http::verb::post, deploy, {{"maxAgents", 3}});
  EXPECT_EQ(finished.status, 409u);
  EXPECT_EQ(finished.json()["code"], "GOAL_FINISHED");
}

TEST_F(SwarmAndSandboxApiTest, AnIsolatedGoalsWorkReachesTheProjectOnlyWhenApplied) {
  std::string goal_id = goal(project(), true);
  std::string task_id = task_awaiting_review(goal_id);
  std::string sandbox = "/api/sandboxes/" + sandbox_of(goal_id);

  json changes = read(sandbox + "/changes");
  ASSERT_EQ(changes["files"].size(), 1u) << changes.dump();
  EXPECT_EQ(changes["files"][0]["path"], "kestrune-demo-change.md");
  EXPECT_EQ(changes["files"][0]["changeType"], "added");
  EXPECT_GT(changes["files"][0]["linesAdded"], 0);

  // The task still waits for review here, so the goal is not done and nothing may be applied.
  HttpAnswer early = send(http::verb::post, sandbox + "/apply", {{"strategy", "merge"}});
  EXPECT_EQ(early.status, 409u);
  EXPECT_EQ(early.json()["code"], "GOAL_NOT_DONE");
  // The goal is no nearer done than a moment ago, yet this answers 400 and not 409: an unknown
  // strategy is refused before the goal's state is considered.
  EXPECT_EQ(send(http::verb::post, sandbox + "/apply", {{"strategy", "rebase"}}).status, 400u);

  finish(goal_id, task_id);
  HttpAnswer applied = send(http::verb::post, sandbox + "/apply", {{"strategy", "merge"}});
  ASSERT_EQ(applied.status, 200u) << applied.body;
  EXPECT_TRUE(fs::exists(project_folder() / "kestrune-demo-change.md"));
  EXPECT_EQ(git("status --porcelain"), "") << "merged as a commit, not dropped in as edits";
  // The project's first commit and the agent's; applying added no separate merge commit.
  EXPECT_EQ(git("rev-list --count HEAD"), "2\n");
  json goal = read("/api/goals/" + goal_id);
  EXPECT_EQ(goal["landed_branch"], "main");
  // rev-parse ends its output with a newline, which the stored commit id does not have.
  EXPECT_EQ(goal["landed_commit"].get<std::string>() + "\n", git("rev-parse main"));
  EXPECT_EQ(git("branch --list 'kestrune/*'"), "") << "the merged branch goes";
  // Exactly one entry, although two applies were refused before: a refusal is not recorded as
  // applied.
  json audited = read("/api/activity?type=audit&q=sandbox_applied&limit=10");
  ASSERT_EQ(audited["data"].size(), 1u) << audited.dump();
  EXPECT_EQ(audited["data"][0]["entityId"], sandbox_of(goal_id));

  HttpAnswer again = send(http::verb::post, sandbox + "/apply", {{"strategy", "merge"}});
  EXPECT_EQ(again.status, 409u);
  EXPECT_EQ(again.json()["error"], "This workspace was already applied to main.");
}

TEST_F(SwarmAndSandboxApiTest, ApplyingOverTheUsersOwnChangeOfAFileIsRefusedNamingIt) {
  std::string goal_id = goal(project(), true);
  finish(goal_id, task_awaiting_review(goal_id));
  // Written once the goal is done, so the file meets the agent's only at the apply. It is
  // untracked in the checked-out main, where the merge would have to overwrite it.
  write_file(project_folder() / "kestrune-demo-change.md", "mine\n");

  HttpAnswer applied =
      send(http::verb::post, "/api/sandboxes/" + sandbox_of(goal_id) + "/apply", {{"strategy", "merge"}});
  EXPECT_EQ(applied.status, 409u);
  EXPECT_NE(applied.json()["error"].get<std::string>().find("kestrune-demo-change.md"), std::string::npos)
      << applied.body;
  std::ifstream kept(project_folder() / "kestrune-demo-change.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine\n");
}

TEST_F(SwarmAndSandboxApiTest, DiscardRemovesTheWorktreesAndBranchesAndUnlinksTheGoal) {
  std::string goal_id = goal(project(), true);
  // Only the effect is needed. The task is left unapproved, so this also shows that a discard does
  // not need a finished goal, as an apply does.
  task_awaiting_review(goal_id);
  // Read before the discard, which clears the goal's link and with it the only place this test
  // could get the id from.
  std::string sandbox_id = sandbox_of(goal_id);
  std::vector<fs::path> worktrees;
  for (const fs::path& entry : fs::directory_iterator(data_folder() / "worktrees"))
    worktrees.push_back(entry);
  // There must be worktrees, and branches below, before the discard; otherwise their absence
  // afterwards would prove nothing.
  ASSERT_FALSE(worktrees.empty());
  ASSERT_NE(git("branch --list 'kestrune/*'"), "");

  HttpAnswer discarded = send(http::verb::post, "/api/sandboxes/" + sandbox_id + "/discard");
  ASSERT_EQ(discarded.status, 200u) << discarded.body;
  json audited = read("/api/activity?type=audit&q=sandbox_discarded&limit=10");
  ASSERT_EQ(audited["data"].size(), 1u) << audited.dump();
  EXPECT_EQ(audited["data"][0]["entityId"], sandbox_id);
  for (const fs::path& worktree : worktrees) EXPECT_FALSE(fs::exists(worktree)) << worktree;
  EXPECT_EQ(git("branch --list 'kestrune/*'"), "");
  EXPECT_TRUE(read("/api/goals/" + goal_id)["sandbox_id"].is_null());
  // The workspace can still be asked for its changes after the discard: it answers with an empty
  // list and not with an error.
  EXPECT_EQ(read("/api/sandboxes/" + sandbox_id + "/changes")["files"], json::array());
  EXPECT_FALSE(fs::exists(project_folder() / "kestrune-demo-change.md"));
}

}  // namespace
}  // namespace kestrune::sidecar::testing
