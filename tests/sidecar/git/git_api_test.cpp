// The git state of a project's folder, read and changed through the git program, against real
// repositories made in the test; names from outside never reach git as anything but a branch name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/subprocess.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

// Each test gets a project on an existing folder that is not yet a repository. Changes go through
// the server, while git() works on the same folder directly, to prepare states and to check the
// server's answers independently.
class GitApiTest : public ServerTest {
 protected:
  void SetUp() override {
    start();
    fs::create_directories(repository());
    project_ = project_on(repository());
  }

  fs::path repository() const { return folder_.path() / "work" / "shop"; }
  // Uses EXPECT because gtest's fatal assertions cannot be used in a function that returns a
  // value.
  std::string project_on(const fs::path& directory) {
    HttpAnswer answer = send_json(port(), http::verb::post, "/api/projects",
                                  {{"name", "shop"}, {"directory", directory.string()}});
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.json()["id"];
  }
  // git as a person would run it in the folder.
  std::string git(std::vector<std::string> arguments) {
    // The identity is passed on the command line so that commits work on a machine with no git
    // configuration. Arguments go as a list, so no shell quoting is needed.
    std::vector<std::string> argv = {
        "git", "-C", repository().string(), "-c", "user.name=Test", "-c", "user.email=test@example.test"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto run = platform::run_and_capture(argv, std::chrono::seconds(20));
    EXPECT_TRUE(run && run->status.code == 0) << (run ? run->standard_error : run.error());
    // A non-zero exit marks the test as failed but still returns what git printed; the result is
    // empty when the program could not be run.
    return run ? run->standard_output : std::string();
  }
  void commit_everything(const std::string& message) {
    git({"add", "--all"});
    git({"commit", "--quiet", "-m", message});
  }
  HttpAnswer read(std::string_view what, const std::string& project) {
    return get("/api/projects/" + project + "/" + std::string(what), bearer());
  }
  json status() {
    HttpAnswer answer = read("git-status", project_);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
  }
  json branches() {
    HttpAnswer answer = read("git-branches", project_);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json()["branches"];
  }
  // An empty project id stands for the fixture's own project. The status is left to the caller,
  // because many tests expect a refusal.
  HttpAnswer change(std::string_view what, const json& body, const std::string& project = {}) {
    return send_json(port(), http::verb::post,
                     "/api/projects/" + (project.empty() ? project_ : project) + "/" + std::string(what),
                     body);
  }

  std::string project_;
};

// Compared with whole answers, so an extra field beside "success" makes a test fail.
const json success = {{"success", true}};

// Follows one repository from a plain folder through its first commit and a second branch to a
// blocked checkout. Each step relies on the state the one before it left.
TEST_F(GitApiTest, StatusBranchesCheckoutAndCreationFollowTheRepository) {
  // The whole object is compared: before git-init the answer must not contain a "branch" at all.
  EXPECT_EQ(status(), (json{{"initialized", false}, {"uncommittedChanges", 0}}));
  EXPECT_EQ(read("git-branches", project_).status, 409);
  EXPECT_EQ(change("git-checkout", {{"branch", "main"}}).json()["code"], "NOT_A_REPOSITORY");

  HttpAnswer made = change("git-init", json::object());
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.json(), success);
  ASSERT_TRUE(fs::is_directory(repository() / ".git"));
  json fresh = status();
  EXPECT_EQ(fresh["initialized"], true);
  // The name of the first branch depends on the machine's git settings, so only its type is
  // checked until the test names the branch itself.
  EXPECT_TRUE(fresh["branch"].is_string());
  EXPECT_EQ(fresh["uncommittedChanges"], 0);
  // No commit yet, so no branch exists; creating one names the branch the first commit starts.
  EXPECT_EQ(branches(), json::array());
  // The blanks around the name are trimmed, as the status on the next line shows.
  EXPECT_EQ(change("git-create-branch", {{"branch", "  main  "}}).json(), success);
  EXPECT_EQ(status()["branch"], "main");

  write_file(repository() / "cart.txt", "cart\n");
  // A file git does not track yet counts as a change too.
  EXPECT_EQ(status()["uncommittedChanges"], 1);
  commit_everything("Cart");
  EXPECT_EQ(status(), (json{{"initialized", true}, {"branch", "main"}, {"uncommittedChanges", 0}}));
  EXPECT_EQ(branches(), (json{{{"name", "main"}, {"current", true}}}));

  write_file(repository() / "cart.txt", "cart v2\n");
  // The line break must not make one file count twice: cart.txt is modified and this file is new,
  // which gives 2.
  write_file(repository() / "notes\nwith a line break.txt", "odd name\n");
  EXPECT_EQ(status()["uncommittedChanges"], 2);
  commit_everything("More");

  EXPECT_EQ(change("git-create-branch", {{"branch", "feature/login"}}).json(), success);
  EXPECT_EQ(status()["branch"], "feature/login");
  json listed = branches();
  // Sorted here so that the test does not depend on the order in which the server lists branches.
  std::sort(listed.begin(), listed.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
  EXPECT_EQ(listed,
            (json{{{"name", "feature/login"}, {"current", true}}, {{"name", "main"}, {"current", false}}}));

  EXPECT_EQ(change("git-checkout", {{"branch", "main"}}).json(), success);
  EXPECT_EQ(status()["branch"], "main");
  // Asks git itself, so that a wrong status answer cannot hide a checkout that did not happen.
  EXPECT_EQ(git({"symbolic-ref", "--short", "HEAD"}), "main\n");

  HttpAnswer unknown = change("git-checkout", {{"branch", "nope"}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json()["code"], "BRANCH_NOT_FOUND");
  EXPECT_EQ(unknown.json()["success"], false);
  HttpAnswer taken = change("git-create-branch", {{"branch", "main"}});
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.json()["code"], "BRANCH_EXISTS");
  EXPECT_TRUE(taken.json()["error"].is_string());

  // git's own refusal comes back as the error: a checkout that would overwrite local changes.
  git({"switch", "--quiet", "feature/login"});
  // cart.txt now differs between the two branches, and the unsaved edit made on main below differs
  // from both. Switching would lose that edit, so git refuses.
  write_file(repository() / "cart.txt", "login cart\n");
  commit_everything("Login cart");
  git({"switch", "--quiet", "main"});
  write_file(repository() / "cart.txt", "unsaved\n");
  HttpAnswer blocked = change("git-checkout", {{"branch", "feature/login"}});
  EXPECT_EQ(blocked.status, 409) << blocked.body;
  EXPECT_EQ(blocked.json()["code"], "GIT_REFUSED");
  // The file name can only come from git's own message, which shows that it is passed on to the
  // user.
  EXPECT_NE(blocked.json()["error"].get<std::string>().find("cart.txt"), std::string::npos) << blocked.body;
  EXPECT_EQ(status()["branch"], "main");
}

// One real commit and a branch "safe" are made first, so that the refusals cannot be explained by
// an empty repository, and the state can be compared before and after.
TEST_F(GitApiTest, NamesGitCouldReadAsAnythingButABranchAreRefusedBeforeGitRuns) {
  git({"init", "--quiet"});
  git({"commit", "--quiet", "--allow-empty", "-m", "Start"});
  git({"branch", "--", "safe"});
  const json before = branches();
  const std::string head = git({"symbolic-ref", "HEAD"});

  // The names fall into groups: those starting with a dash, which git could read as options; those
  // that mean a revision, such as "@{-1}" or "x~1"; those that break git's rules for branch names,
  // such as "a..b" or "x.lock"; one of 251 letters; and one that is only blanks, so nothing
  // remains after trimming.
  const std::string hostile[] = {"--upload-pack=touch pwned",
                                 "-b",
                                 "-",
                                 "--orphan",
                                 "a..b",
                                 "@{-1}",
                                 "@",
                                 "HEAD",
                                 "a b",
                                 "x~1",
                                 "x^",
                                 "a:b",
                                 "what?",
                                 "a*",
                                 "a[0]",
                                 "a\\b",
                                 ".hidden",
                                 "a/.x",
                                 "x.lock",
                                 "a/",
                                 "/a",
                                 "a//b",
                                 "a.",
                                 "line\nbreak",
                                 "tab\tbed",
                                 std::string(251, 'b'),
                                 "   "};
  for (const std::string& name : hostile) {
    // Dumped as JSON so that line breaks and tabs appear as visible escapes in a failure message.
    SCOPED_TRACE(json(name).dump());
    for (const char* what : {"git-checkout", "git-create-branch"}) {
      HttpAnswer refused = change(what, {{"branch", name}});
      EXPECT_EQ(refused.status, 400) << refused.body;
      EXPECT_EQ(refused.json()["code"], "INVALID_BRANCH");
      EXPECT_EQ(refused.json()["success"], false);
    }
  }
  // A missing name, a number and null must each be answered with 400 and not fail inside the
  // server.
  for (const json& body : {json::object(), json{{"branch", 5}}, json{{"branch", nullptr}}}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(change("git-create-branch", body).status, 400);
  }
  // The branches and the current HEAD are the same as before, so none of the refused names had an
  // effect.
  EXPECT_EQ(branches(), before);
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), head);
  // This file would exist if the first name had been taken as an option and its command had been
  // run.
  EXPECT_FALSE(fs::exists(repository() / "pwned"));

  // Names that only look unusual are branches like any other.
  EXPECT_EQ(change("git-create-branch", {{"branch", "fix/über-#12"}}).json(), success);
  EXPECT_EQ(change("git-checkout", {{"branch", "safe"}}).json(), success);
}

TEST_F(GitApiTest, ProjectsWithoutAUsableFolderOrWithoutGitAreRefused) {
  const char* endpoints[] = {"git-status", "git-branches", "git-checkout", "git-create-branch", "git-init"};
  // The two reading endpoints are asked with GET and the others with POST. They all get the same
  // branch body, so one loop can cover all five.
  const auto ask = [&](const char* what, const std::string& project) {
    return std::string_view(what).starts_with("git-status") || std::string_view(what) == "git-branches"
               ? read(what, project)
               : change(what, {{"branch", "main"}}, project);
  };
  // Folders that went away, or became a file, after their projects were made.
  fs::create_directories(folder_.path() / "gone");
  // The folders exist while the projects are created and are removed only afterwards, so each
  // project is valid at first and then loses its folder.
  fs::create_directories(folder_.path() / "plain-file");
  const std::string gone = project_on(folder_.path() / "gone");
  const std::string file = project_on(folder_.path() / "plain-file");
  fs::remove(folder_.path() / "gone");
  fs::remove(folder_.path() / "plain-file");
  write_file(folder_.path() / "plain-file", "not a folder");
  for (const char* what : endpoints) {
    SCOPED_TRACE(what);
    HttpAnswer unknown = ask(what, "project-missing");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.json()["code"], "NOT_FOUND");
    for (const std::string& project : {gone, file}) {
      HttpAnswer refused = ask(what, project);
      EXPECT_EQ(refused.status, 409) << refused.body;
      EXPECT_EQ(refused.json()["code"], "PROJECT_FOLDER_MISSING");
    }
  }
  // git-init was among the endpoints asked, and it must not bring the missing folder back.
  EXPECT_FALSE(fs::exists(folder_.path() / "gone"));

  // Copied into a string because the setenv call below may invalidate the pointer from getenv.
  const std::string path = std::getenv("PATH");
  // An empty folder as the whole PATH means that no git program can be found.
  fs::create_directories(folder_.path() / "no-tools");
  ::setenv("PATH", (folder_.path() / "no-tools").c_str(), 1);
  // Both requests are made before PATH is restored, and their answers are checked only afterwards,
  // so a failing check cannot leave the changed PATH behind.
  HttpAnswer without_git = read("git-status", project_);
  HttpAnswer init_without_git = change("git-init", json::object());
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(without_git.status, 500);
  EXPECT_EQ(without_git.json()["code"], "GIT_NOT_FOUND");
  EXPECT_EQ(init_without_git.json()["code"], "GIT_NOT_FOUND");
  EXPECT_FALSE(fs::exists(repository() / ".git"));
}

}  // namespace
}  // namespace kestrune::sidecar::testing
