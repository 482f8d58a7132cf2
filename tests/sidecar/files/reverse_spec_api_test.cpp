// The design document read back from a project's code, against the running server with the demo
// agent and a real git repository: the run's output becomes the project's spec record, a later
// run replaces it, a failed one (or one that printed nothing) keeps the one before, and the
// user's folder and repository are left exactly as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/sidecar/support/command_output.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

class ReverseSpecApiTest : public JsonApiTest {
 protected:
  void SetUp() override { start(); }

  // A project whose folder is a repository with one commit, holding a design document of the
  // user's own under .kestrune; its id.
  std::string project(const std::string& name) {
    repository_ = folder_.path() / name;
    fs::create_directories(repository_ / ".kestrune");
    write_file(repository_ / "main.py", "print('hello')\n");
    write_file(repository_ / ".kestrune" / "spec.md", "# The user's own notes\n");
    git("init -q -b main");
    git("add -A");
    git("commit -qm first");
    HttpAnswer created =
        send(http::verb::post, "/api/projects", {{"name", name}, {"directory", repository_.string()}});
    EXPECT_EQ(created.status, 201u) << created.body;
    return created.json()["id"];
  }

  std::string git(const std::string& arguments) {
    return command_output("git -C '" + repository_.string() + "' -c user.name=T -c user.email=t@t " +
                          arguments);
  }

  // Starts a reverse spec of the project and waits for its run to end; the run.
  json reverse_spec(const std::string& project_id) {
    HttpAnswer started =
        send(http::verb::post, "/api/projects/" + project_id + "/reverse-spec", {{"scope", "full"}});
    EXPECT_EQ(started.status, 202u) << started.body;
    const std::string run_id = started.json().value("runId", "");
    json runs = until("/api/agents", [&](const json& answer) {
      for (const json& run : answer["data"]) {
        if (run["id"] == run_id && (run["status"] == "completed" || run["status"] == "failed")) return true;
      }
      return false;
    });
    for (const json& run : runs["data"]) {
      if (run["id"] == run_id) return run;
    }
    return json::object();
  }

  // The repository once a run's read-only checkout is gone (just after the run's end is stored):
  // its status, its refs and its worktrees.
  std::string repository_state() {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (git("worktree list --porcelain").find("\nworktree ") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return git("status --porcelain --untracked-files=all") + git("for-each-ref '--format=%(refname)' refs/") +
           git("worktree list --porcelain");
  }

  fs::path repository_;
};

TEST_F(ReverseSpecApiTest, TheRunsDocumentIsTheProjectsRecordAndTheRepositoryIsUntouched) {
  const std::string id = project("shop");
  const std::string spec_path = "/api/projects/" + id + "/spec";
  // No document yet is an empty record, not a failed request; an unknown project is still refused.
  EXPECT_EQ(read(spec_path),
            (json{{"project_id", id}, {"content", nullptr}, {"run_id", nullptr}, {"created_at", nullptr}}));
  HttpAnswer unknown = get("/api/projects/project-unknown/spec", bearer());
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.json()["error"], "Project not found");
  const std::string before = repository_state();

  json first = reverse_spec(id);
  ASSERT_EQ(first["status"], "completed") << first.dump();
  json spec = read(spec_path);
  EXPECT_EQ(spec["project_id"], id);
  EXPECT_EQ(spec["run_id"], first["id"]);
  const std::string content = spec["content"];
  EXPECT_TRUE(content.starts_with("# Specification: Reverse spec of shop\n")) << content;
  EXPECT_NE(content.find("## Acceptance"), std::string::npos) << content;
  EXPECT_EQ(repository_state(), before) << "no file, branch or worktree is left in the project";
  EXPECT_EQ(git("show HEAD:.kestrune/spec.md"), "# The user's own notes\n");

  // A later run's document takes the place of the one before.
  insert("UPDATE project_specs SET content = 'stale'");
  json second = reverse_spec(id);
  ASSERT_EQ(second["status"], "completed") << second.dump();
  json replaced = read(spec_path);
  EXPECT_EQ(replaced["run_id"], second["id"]);
  EXPECT_EQ(replaced["content"], content);
  EXPECT_GE(replaced["created_at"].get<std::string>(), spec["created_at"].get<std::string>());
  EXPECT_EQ(repository_state(), before);
}

TEST_F(ReverseSpecApiTest, AFailedRunKeepsTheDocumentBefore) {
  // The demo agent fails when its prompt, which begins with the project's name, asks it to.
  const std::string id = project("demo:fail");
  insert("INSERT INTO project_specs (project_id, content, run_id, created_at) VALUES ('" + id +
         "', 'earlier', 'run-earlier', '2026-01-01T00:00:00.000Z')");
  const std::string before = repository_state();

  json run = reverse_spec(id);
  EXPECT_EQ(run["status"], "failed") << run.dump();
  json spec = read("/api/projects/" + id + "/spec");
  EXPECT_EQ(spec["content"], "earlier");
  EXPECT_EQ(spec["run_id"], "run-earlier");
  EXPECT_EQ(repository_state(), before);
}

TEST_F(ReverseSpecApiTest, ARunThatPrintsNothingFailsAndStoresNoDocument) {
  HttpAnswer agent = send(http::verb::post, "/api/agents/custom",
                          {{"displayName", "Silent"},
                           {"command", "/bin/true"},
                           {"argsTemplate", {"{{prompt}}"}},
                           {"outputFormat", "text"}});
  ASSERT_EQ(agent.status, 201u) << agent.body;
  HttpAnswer chosen =
      send(http::verb::patch, "/api/profiles/profile-default", {{"specAgent", agent.json()["id"]}});
  ASSERT_EQ(chosen.status, 200u) << chosen.body;
  const std::string id = project("shop");

  json run = reverse_spec(id);
  EXPECT_EQ(run["status"], "failed") << run.dump();
  json transcript = read("/api/agents/" + run["id"].get<std::string>() + "/transcript");
  EXPECT_NE(transcript.dump().find("The agent ended without printing a document."), std::string::npos)
      << transcript.dump();
  EXPECT_TRUE(read("/api/projects/" + id + "/spec")["run_id"].is_null());
}

}  // namespace
}  // namespace kestrune::sidecar::testing
