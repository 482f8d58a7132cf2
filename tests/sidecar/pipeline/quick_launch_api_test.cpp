// Quick Launch against the running server with the demo agent: suggestions fitted to a project's
// files, a goal made and started from one line with the chosen agent running its stages, and the
// launches a real server refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "sidecar/store/database.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace std::chrono_literals;

class QuickLaunchApiTest : public JsonApiTest {
 protected:
  void SetUp() override { start(); }

  // A project folder holding `files`, made a git repository so that runs get worktrees in it.
  std::string project(std::string name, const std::vector<std::string>& files) {
    fs::path folder = folder_.path() / name;
    fs::create_directories(folder);
    for (const std::string& file : files) {
      fs::create_directories((folder / file).parent_path());
      write_file(folder / file, "x\n");
    }
    std::string git = "git -C '" + folder.string() + "' -c user.name=T -c user.email=t@t ";
    EXPECT_EQ(
        std::system((git + "init -q -b main && " + git + "add -A && " + git + "commit -qm first").c_str()),
        0);
    return send(http::verb::post, "/api/projects", {{"name", name}, {"directory", folder.string()}})
        .json()["id"];
  }
  std::vector<std::string> labels(std::string_view target) {
    std::vector<std::string> found;
    json answer = read(target);
    for (const json& suggestion : answer["suggestions"]) {
      EXPECT_FALSE(suggestion["prompt"].get<std::string>().empty());
      found.push_back(suggestion["label"]);
    }
    std::set<std::string> unique(found.begin(), found.end());
    EXPECT_EQ(unique.size(), found.size()) << "labels are unique within one answer";
    return found;
  }
  // The adapters of every run the runner has stored, design-stage runs included.
  // The agent each run was asked of. The demo agent stands in for a CLI that is not installed here
  // and the run is its own, its transcript's first line naming the CLI; none until every run has it.
  std::vector<std::string> run_adapters() {
    auto database = Database::open(data_folder() / database_file_name);
    EXPECT_TRUE(database) << database.error();
    return (*database)->with_connection([](Connection& connection) {
      std::vector<std::string> adapters;
      auto statement = connection.prepare(
          "SELECT runs.adapter, COALESCE((SELECT content FROM transcript_messages AS lines"
          " WHERE lines.run_id = runs.id ORDER BY lines.id LIMIT 1), '') FROM agent_runs AS runs ORDER BY "
          "runs.rowid");
      if (!statement) return adapters;
      while (statement->step().value_or(false)) {
        std::string adapter = statement->text(0);
        if (adapter == "demo") {
          const std::string note = statement->text(1);
          const std::size_t named = note.find("in place of ");
          if (named == std::string::npos) return std::vector<std::string>{};
          adapter = note.substr(named + 12, note.find('.', named) - named - 12);
        }
        adapters.push_back(adapter);
      }
      return adapters;
    });
  }
  bool offers(const std::vector<std::string>& list, std::string_view label) {
    return std::ranges::find(list, label) != list.end();
  }
};

TEST_F(QuickLaunchApiTest, SuggestionsFitTheProjectsFiles) {
  EXPECT_FALSE(labels("/api/quick-launch/suggestions").empty());

  std::vector<std::string> bare =
      labels("/api/quick-launch/suggestions?projectId=" + project("bare", {"main.py"}));
  std::vector<std::string> node =
      labels("/api/quick-launch/suggestions?projectId=" +
             project("node", {"README.md", "package.json", ".github/workflows/ci.yml"}));
  EXPECT_TRUE(offers(bare, "Write README"));
  EXPECT_TRUE(offers(bare, "Add CI"));
  EXPECT_FALSE(offers(bare, "Update dependencies"));
  EXPECT_TRUE(offers(node, "Improve README"));
  EXPECT_TRUE(offers(node, "Update dependencies"));
  EXPECT_FALSE(offers(node, "Add CI"));
  EXPECT_FALSE(offers(node, "Write README"));

  EXPECT_EQ(get("/api/quick-launch/suggestions?projectId=project-none", bearer()).status, 404u);
  EXPECT_EQ(get("/api/quick-launch/suggestions?projectId=..%2Fx", bearer()).status, 400u);
}

TEST_F(QuickLaunchApiTest, ALaunchMakesAndStartsAGoalWhoseRunsUseTheChosenAgent) {
  std::string project_id = project("app", {"README.md"});
  std::string long_line(120, 'w');
  HttpAnswer launched =
      send(http::verb::post, "/api/quick-launch",
           {{"projectId", project_id}, {"prompt", "  " + long_line + "\nand more  "}, {"adapter", "codex"}});
  ASSERT_EQ(launched.status, 201u) << launched.body;
  std::string goal_id = launched.json()["goalId"];

  json goal = read("/api/goals/" + goal_id);
  EXPECT_EQ(goal["project_id"], project_id);
  EXPECT_EQ(goal["description"], long_line + "\nand more");
  EXPECT_EQ(goal["title"], std::string(77, 'w') + "...");
  EXPECT_EQ(goal["launch_adapter"], "codex");
  EXPECT_NE(goal["status"], "pending") << "the launch started the goal";

  // The first design document's run is under way or done, and runs with the chosen agent, not the profile's.
  std::vector<std::string> adapters;
  for (int tries = 0; tries < 2000 && adapters.empty(); ++tries) {
    adapters = run_adapters();
    if (adapters.empty()) std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(adapters.empty());
  for (const std::string& adapter : adapters) EXPECT_EQ(adapter, "codex");

  // Without a project, and with the image form the desktop host sends.
  HttpAnswer with_image = send(http::verb::post, "/api/quick-launch",
                               {{"projectId", nullptr},
                                {"prompt", "Sketch a landing page"},
                                {"adapter", "claude"},
                                {"_images", {{{"data", "/9j/4AAQ"}, {"mimeType", "image/jpeg"}}}}});
  ASSERT_EQ(with_image.status, 201u) << with_image.body;
  json loose = read("/api/goals/" + with_image.json()["goalId"].get<std::string>());
  EXPECT_TRUE(loose["project_id"].is_null());
  EXPECT_EQ(loose["image_count"], 1);
}

TEST_F(QuickLaunchApiTest, LaunchesThatCannotRunAreRefusedAndMakeNoGoal) {
  struct Case {
    std::string name;
    json body;
  };
  const Case refusals[] = {
      {"unknown adapter", {{"projectId", nullptr}, {"prompt", "Do it"}, {"adapter", "aider"}}},
      {"no adapter", {{"projectId", nullptr}, {"prompt", "Do it"}}},
      {"unknown project", {{"projectId", "project-none"}, {"prompt", "Do it"}, {"adapter", "claude"}}},
      {"project id that is no plain id", {{"projectId", "../x"}, {"prompt", "Do it"}, {"adapter", "claude"}}},
      {"blank prompt", {{"projectId", nullptr}, {"prompt", " \n "}, {"adapter", "claude"}}},
      {"prompt that is no text", {{"projectId", nullptr}, {"prompt", 5}, {"adapter", "claude"}}},
  };
  for (const Case& test : refusals) {
    SCOPED_TRACE(test.name);
    HttpAnswer answer = send(http::verb::post, "/api/quick-launch", test.body);
    EXPECT_EQ(answer.status, 400u) << answer.body;
    EXPECT_TRUE(answer.json().contains("error"));
  }
  EXPECT_EQ(read("/api/goals")["total"], 0);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
