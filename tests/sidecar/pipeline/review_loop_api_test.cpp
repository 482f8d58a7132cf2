// The review loop against the running server with the demo agent and a real git repository: an
// approved goal's work lands as a commit on its target branch, a refused merge changes nothing,
// requested changes go back to the agent on the same branch, and no worktree or merged branch is
// left behind while unmerged work is kept and named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sidecar/http/request_body.h"
#include "sidecar/pipeline/goal_work.h"
#include "sidecar/server.h"
#include "tests/sidecar/support/command_output.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

// Each test drives a goal through the HTTP API and then asks git in the project's repository what
// really happened, so that the server's account and the repository are checked against each other.
// SetUp starts the server and commits one file on main. goal_to_review then takes a goal as far as
// its task waiting for review and leaves the goal's id in goal_id_, which goal_when and the tests'
// later requests read, so it has to run before them.
class ReviewLoopApiTest : public JsonApiTest {
 protected:
  void SetUp() override {
    start();
    repository_ = folder_.path() / "project";
    fs::create_directories(repository_);
    write_file(repository_ / "README.md", "# Project\n");
    // The branch is named because git's default for a new repository depends on the machine's
    // configuration, and the tests ask for main by name.
    git("init -q -b main");
    // The user's identity as git knows it in this repository, whoever runs the test.
    git("config user.name User");
    // git() passes an identity on its own command line, which only its own commands see. The
    // stored one serves other git processes in this repository, and the landed commit's committer
    // is later expected to be User.
    git("config user.email user@example.com");
    git("add -A");
    git("commit -qm first");
  }

  // git in the project, as its user (who has an identity); its output.
  std::string git(const std::string& arguments) {
    // The arguments are joined in as they stand, so a caller quotes what a shell would change, as
    // kestrune_branches does with its format.
    return command_output("git -C '" + repository_.string() +
                          "' -c user.name=User -c user.email=user@example.com " + arguments);
  }
  std::string kestrune_branches() {
    // One name per line, each ended by a newline: an empty string means no such branch, and
    // counting newlines counts branches.
    return git("for-each-ref --format='%(refname:short)' refs/heads/kestrune/");
  }
  std::size_t worktree_count() {
    std::string list = git("worktree list --porcelain");
    std::size_t count = 0;
    // Each entry begins with a line "worktree <path>". The first stands at offset 0 with no
    // newline before it, so only the later searches ask for one, which keeps the same word inside
    // a path from counting. The project's own checkout is an entry too: 1 means no extra worktree
    // is left, 2 means one is.
    for (std::size_t at = list.find("worktree "); at != std::string::npos;
         at = list.find("\nworktree ", at + 1))
      ++count;
    return count;
  }

  // A goal on the project, through its specs to its task waiting for review; the task's id.
  std::string goal_to_review(const std::string& title = "Add a greeting") {
    std::string project =
        send(http::verb::post, "/api/projects", {{"name", "demo"}, {"directory", repository_.string()}})
            .json()["id"];
    HttpAnswer created = send(http::verb::post, "/api/goals", {{"title", title}, {"projectId", project}});
    // ASSERT_ macros return without a value, so a helper that returns a string has to use EXPECT_.
    EXPECT_EQ(created.status, 201u) << created.body;
    goal_id_ = created.json()["id"];
    EXPECT_EQ(send(http::verb::post, "/api/goals/" + goal_id_ + "/start").status, 200u);
    // The count is checked as well as the status because all_of is true for an empty list: before
    // the first spec is stored, the status check alone would pass at once.
    json specs = until("/api/specs?goalId=" + goal_id_, [](const json& answer) {
      return answer["data"].size() == 3 && std::ranges::all_of(answer["data"], [](const json& spec) {
               return spec["status"] == "pending_review";
             });
    })["data"];
    // The goal moves to the specs' review just after the last spec is stored as waiting for it.
    until("/api/goals/" + goal_id_, [](const json& goal) { return goal["current_stage"] == "spec_review"; });
    for (const json& spec : specs)
      EXPECT_EQ(send(http::verb::post, "/api/specs/" + spec["id"].get<std::string>() + "/approve").status,
                200u);
    json tasks = until("/api/tasks?goalId=" + goal_id_, [](const json& answer) {
      return answer["data"].size() == 1 && answer["data"][0]["status"] == "awaiting_review";
    });
    return tasks["data"][0]["id"];
  }
  json goal_when(const std::function<bool(const json&)>& done) {
    return until("/api/goals/" + goal_id_, done);
  }
  // A failed goal counts as finished, so that a wait ends there and the test can print the goal
  // instead of waiting on for a success.
  static bool finished(const json& goal) { return goal["status"] == "done" || goal["status"] == "failed"; }

  fs::path repository_;
  std::string goal_id_;
};

// With the user on "feature", main is checked out nowhere in their folder, so landing moves a
// branch whose files they do not have in front of them.
TEST_F(ReviewLoopApiTest, ApprovedWorkLandsOnTheTargetBranchWithoutTouchingTheUsersCheckout) {
  // The user works on another branch, with edits of their own.
  git("switch -q -c feature");
  write_file(repository_ / "README.md", "# Project\n\nMy own edit.\n");
  write_file(repository_ / "notes.txt", "mine\n");
  // Taken after the edits, so it lists a modified README.md and an untracked notes.txt. A reset, a
  // stash or a stray file would change it.
  std::string status_before = git("status --porcelain");
  std::string main_before = git("rev-parse main");

  std::string task_id = goal_to_review();
  EXPECT_EQ(std::ranges::count(kestrune_branches(), '\n'), 1)
      << "the specs were written on no branch; only the task has one:\n"
      << kestrune_branches();
  ASSERT_EQ(send(http::verb::patch, "/api/tasks/" + task_id, {{"status", "approved"}}).status, 200u);
  json goal = goal_when(finished);
  ASSERT_EQ(goal["status"], "done") << goal.dump();

  std::string main_after = trimmed(git("rev-parse main"));
  EXPECT_EQ(goal["landed_branch"], "main");
  EXPECT_EQ(goal["landed_commit"], main_after);
  // The old tip is the first parent of the new one, so main's history was not rewritten. The
  // subject checked below tells that the new tip is the agent's own commit.
  EXPECT_EQ(trimmed(git("rev-parse main~1")), trimmed(main_before)) << "a fast-forward by the agent's commit";
  // %an is the author and %cn the committer: the work is Kestrune's, committed under the
  // repository's own identity.
  EXPECT_EQ(git("log -1 --format=%an/%cn main"), "Kestrune/User\n");
  EXPECT_EQ(git("log -1 --format=%s main"), "Implement: Add a greeting\n");
  EXPECT_NE(git("show main:kestrune-demo-change.md").find("Demo change"), std::string::npos);

  EXPECT_EQ(git("status --porcelain"), status_before) << "the user's checkout is as it was";
  EXPECT_EQ(git("branch --show-current"), "feature\n");
  // The file is in main's tree, as git show found above, but "feature" is checked out, so it must
  // not appear on disk.
  EXPECT_FALSE(fs::exists(repository_ / "kestrune-demo-change.md"));
  EXPECT_EQ(kestrune_branches(), "") << "a merged branch goes";
  EXPECT_EQ(worktree_count(), 1u);
  EXPECT_TRUE(fs::is_empty(data_folder() / "worktrees"));
  EXPECT_EQ(read("/api/tasks/" + task_id)["status"], "done");
}

// Here the user stays on main, so landing has to update the files on disk too, and would overwrite
// an uncommitted file of the same name.
TEST_F(ReviewLoopApiTest, ACheckedOutTargetWithAConflictingEditRefusesTheMergeUntilTheEditIsGone) {
  std::string task_id = goal_to_review();
  // The user's own file of the same name, not yet committed.
  write_file(repository_ / "kestrune-demo-change.md", "my draft\n");
  std::string main_before = git("rev-parse main");
  ASSERT_EQ(send(http::verb::patch, "/api/tasks/" + task_id, {{"status", "approved"}}).status, 200u);
  json refused = goal_when(finished);
  ASSERT_EQ(refused["status"], "failed") << refused.dump();
  EXPECT_EQ(refused["current_stage"], "merge");
  EXPECT_NE(refused["landing_error"].get<std::string>().find("kestrune-demo-change.md"), std::string::npos)
      << refused.dump();
  EXPECT_TRUE(refused["landed_branch"].is_null());
  EXPECT_EQ(git("rev-parse main"), main_before);
  EXPECT_EQ(git("status --porcelain"), "?? kestrune-demo-change.md\n");
  std::ifstream draft(repository_ / "kestrune-demo-change.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(draft), {}), "my draft\n");
  EXPECT_EQ(worktree_count(), 2u) << "the work waits in its worktree";

  // Out of the way, the merge goes in, and the checked-out files follow it.
  fs::remove(repository_ / "kestrune-demo-change.md");
  write_file(repository_ / "other.txt", "unrelated\n");
  // The request that first started the goal also takes a failed one up again. The task's approval
  // still holds and is not sent twice.
  ASSERT_EQ(send(http::verb::post, "/api/goals/" + goal_id_ + "/start").status, 200u);
  // Not finished(), which would also accept the failed status of the first attempt if the goal
  // were read before it changed.
  json done = goal_when([](const json& goal) { return goal["status"] == "done"; });
  EXPECT_TRUE(done["landing_error"].is_null());
  EXPECT_EQ(done["landed_commit"], trimmed(git("rev-parse main")));
  EXPECT_EQ(git("status --porcelain"), "?? other.txt\n") << "index and files follow the branch";
  EXPECT_TRUE(fs::exists(repository_ / "kestrune-demo-change.md"));
  EXPECT_EQ(worktree_count(), 1u);
}

TEST_F(ReviewLoopApiTest, RequestedChangesGoBackToTheAgentOnTheSameBranch) {
  std::string task_id = goal_to_review();
  std::string branch = trimmed(kestrune_branches());
  ASSERT_TRUE(branch.starts_with("kestrune/add-a-greeting-")) << branch;

  HttpAnswer sent_back =
      send(http::verb::post, "/api/tasks/" + task_id + "/reject", {{"comment", "Greet by name"}});
  ASSERT_EQ(sent_back.status, 200u) << sent_back.body;
  EXPECT_EQ(sent_back.json()["status"], "running");
  until("/api/tasks/" + task_id, [](const json& task) { return task["status"] == "awaiting_review"; });
  EXPECT_EQ(read("/api/goals/" + goal_id_)["status"], "pending_review");

  json runs = read("/api/agents?taskId=" + task_id)["data"];
  ASSERT_EQ(runs.size(), 2u);
  // The newest run comes first, so index 0 is the one made for the requested changes.
  std::string second = runs[0]["id"];
  json transcript = read("/api/agents/" + second + "/transcript?limit=500")["data"];
  EXPECT_TRUE(std::ranges::any_of(transcript, [](const json& line) {
    return line["content"] == "Taking the reviewer's comment into account: Greet by name\n";
  })) << transcript.dump();

  EXPECT_EQ(trimmed(kestrune_branches()), branch) << "one branch for the task";
  // main..branch counts commits that main lacks: one from the first run and one from the second,
  // so the rework was added on top and not amended into the first.
  EXPECT_EQ(git("rev-list --count main.." + branch), "2\n");
  EXPECT_NE(git("show " + branch + ":kestrune-demo-change.md").find("After the review: Greet by name"),
            std::string::npos);
  auto diff = server_->runner().diff(second);
  ASSERT_TRUE(diff) << diff.error().message;
  ASSERT_EQ(diff->files.size(), 1u);
  EXPECT_EQ(diff->files[0].path, "kestrune-demo-change.md");
}

TEST_F(ReviewLoopApiTest, UnmergedWorkIsKeptAndNamedUntilADeleteIsToldToDropIt) {
  // Called for its effect on goal_id_; the task's id is not needed here.
  goal_to_review();
  std::string branch = trimmed(kestrune_branches());
  HttpAnswer cancelled = send(http::verb::post, "/api/goals/" + goal_id_ + "/cancel", {{"cleanFiles", true}});
  ASSERT_EQ(cancelled.status, 200u) << cancelled.body;
  EXPECT_EQ(cancelled.json()["kept_branches"], json::array({branch}));
  EXPECT_EQ(worktree_count(), 1u);
  EXPECT_TRUE(fs::is_empty(data_folder() / "worktrees"));
  EXPECT_EQ(git("rev-list --count main.." + branch), "1\n") << "the agent's commit is kept on its branch";

  HttpAnswer refused = send(http::verb::delete_, "/api/goals/" + goal_id_);
  // Without discard=true the delete changes nothing: the branch is still there below, and the goal
  // can be deleted by the next request.
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(refused.json()["code"], "UNMERGED_WORK");
  EXPECT_NE(refused.json()["error"].get<std::string>().find(branch), std::string::npos) << refused.body;
  EXPECT_EQ(trimmed(kestrune_branches()), branch);

  EXPECT_EQ(send(http::verb::delete_, "/api/goals/" + goal_id_ + "?discard=true").status, 200u);
  EXPECT_EQ(kestrune_branches(), "");

  // What no known goal or run owns is reported at start-up, and left where it is.
  git("branch kestrune/gone-task-0");
  fs::create_directories(data_folder() / "worktrees" / "run-gone");
  auto database = Database::open(data_folder() / database_file_name);
  ASSERT_TRUE(database) << database.error();
  // The whole list is compared, so it also shows that nothing of the deleted goal counts as stray.
  // Branches come before worktrees.
  EXPECT_EQ(
      stray_work(**database, data_folder()),
      (std::vector<std::string>{
          repository_.string() + ": branch kestrune/gone-task-0 belongs to no known goal",
          "worktree " + (data_folder() / "worktrees" / "run-gone").string() + " belongs to no known run"}));
  EXPECT_EQ(trimmed(kestrune_branches()), "kestrune/gone-task-0");
}

}  // namespace
}  // namespace kestrune::sidecar::testing
