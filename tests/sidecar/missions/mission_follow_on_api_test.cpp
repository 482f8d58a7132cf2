// What the mission bar asks beyond a mission's run: the classification of a request, the model
// catalogue of the installed agents, and a finished mission saved, drawn up as a plan and
// promoted to a goal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sidecar/missions/mission_follow_on.h"
#include "sidecar/routes/mission_follow_on_routes.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

// Tests intent classification and step extraction as plain functions, without a server, and the
// routes built on missions over HTTP. For the routes, install() registers a stub program as an
// agent, and stored_mission() writes a mission that is already over, so no agent has to produce
// one. stored_mission() stops the server and starts it again, so whatever a test set up before
// must survive in the store. Each send() asks for the port anew and thus reaches the server now
// running.
class MissionFollowOnApiTest : public ServerTest {
 protected:
  void SetUp() override { start(); }

  HttpAnswer send(http::verb method, std::string_view target, const json& body = json::object()) {
    return send_json(port(), method, target, body);
  }
  // A CLI made installed through a stored path; the demo agent would run in its place.
  void install(const std::string& name) {
    fs::path tool = folder_.path() / "bin" / name;
    // The stub does nothing when run; it exists so that the path points to a real file, and the
    // chmod after it makes that file executable.
    write_file(tool, "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0755);
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on without
    // the agent.
    ASSERT_EQ(send(http::verb::put, "/api/adapters/" + name + "/path", {{"path", tool.string()}}).status,
              200u);
  }
  // A finished mission written straight into the store, with the result given.
  void stored_mission(const std::string& id, const std::string& status, const std::string& result,
                      const std::string& project = "NULL") {
    // The server is let go before the rows are written and started again afterwards, so it comes
    // up with the mission already in the store.
    server_.reset();
    // project is spliced in without quotes: the default becomes an SQL NULL, and a real id must
    // bring its own quotes. The intent contains a true line break, which the title checks depend
    // on, and the key findings are stored as JSON text.
    insert(
        "INSERT INTO missions (id, intent, assigned_adapter, mode, status, auto_model, optimization_strategy,"
        " sandbox_write, context_inherited, created_at, completed_at, result_content, result_summary,"
        " key_findings, project_id, tokens_in, tokens_out) VALUES ('" +
        id + "', 'Tidy the build\nand its scripts', 'demo', 'plan', '" + status +
        "', 1, 'auto', 0, 0, '2025-01-01T00:00:00.000Z', '2025-01-01T00:01:00.000Z', '" + result +
        "', 'Three steps.', '[\"Scripts are old\"]', " + project + ", 10, 20)");
    start();
  }
};

TEST(MissionClassificationTest, KeywordsPickTheModeAndAnInstalledAgent) {
  struct Case {
    const char* intent;
    std::vector<std::string> installed;
    const char* adapter;
    const char* mode;
  };
  // In the first case claude wins although codex is listed first, so list order does not decide.
  // The two research cases share one intent: the mode stays, while the agent falls back to codex
  // when gemini is not installed. With no agent at all the answer is demo.
  const Case cases[] = {
      {"Audit the login for XSS and injection", {"codex", "claude"}, "claude", "audit"},
      {"Research and compare the two caches", {"claude", "gemini"}, "gemini", "research"},
      {"Research and compare the two caches", {"codex"}, "codex", "research"},
      {"Plan the migration to the new store", {"gemini"}, "gemini", "plan"},
      {"Fix the bug in the parser", {"codex"}, "codex", "standard"},
      {"Fix the bug in the parser", {}, "demo", "standard"},
      // "prefix" does not start the word "fix".
      {"Hello there, prefix", {"claude"}, "claude", "standard"},
  };
  for (const Case& test : cases) {
    MissionClassification found = classify_intent(test.intent, test.installed);
    EXPECT_EQ(found.recommended_adapter, test.adapter) << test.intent;
    EXPECT_EQ(found.recommended_mode, test.mode) << test.intent;
  }
  // No keyword matches and nothing is installed, which gives the low confidence of 0.3.
  EXPECT_DOUBLE_EQ(classify_intent("Hello there", {}).confidence, 0.3);
  // Several audit words in one request lift the confidence to 0.95, still short of certainty.
  MissionClassification sure = classify_intent("Security audit for XSS, injection and CVE", {"claude"});
  EXPECT_DOUBLE_EQ(sure.confidence, 0.95);
  // The reasoning names the matched word in lower case although the request spells it XSS.
  EXPECT_NE(sure.reasoning.find("xss"), std::string::npos) << sure.reasoning;
}

TEST(MissionPlanStepsTest, NumberedStepsWinOverBulletsAndNeitherGivesNone) {
  struct Case {
    const char* result;
    std::vector<std::string> titles;
  };
  // Both "1." and "2)" count as numbers, and the bullet is dropped because numbered steps exist.
  // The second case has CRLF line ends, which must not stay in the titles, and a dash with no
  // space after it is no bullet. "2025 was" has neither a dot nor a bracket after its digits, so
  // it is prose.
  const Case cases[] = {
      {"## Plan\n\n1. Read it.\n2) Change it.  \n- a finding\n", {"Read it.", "Change it."}},
      {"Notes\r\n* first\r\n+ second\r\n-not a bullet\n", {"first", "second"}},
      {"Just prose.\n2025 was a year.\n", {}},
      {"", {}},
  };
  for (const Case& test : cases) {
    std::vector<std::string> titles;
    for (const auto& step : plan_steps(test.result)) titles.push_back(step.title);
    EXPECT_EQ(titles, test.titles) << test.result;
  }
  std::string long_step = "1. " + std::string(300, 'x');
  // The 300 characters are cut to 200, counted without the leading "1. ".
  EXPECT_EQ(plan_steps(long_step).front().title.size(), 200u);
}

TEST_F(MissionFollowOnApiTest, ClassifyAnswersARecommendationAndRefusesABlankIntent) {
  // Makes gemini the one installed agent, so the recommendation below has a real agent to name
  // instead of demo.
  install("gemini");
  json answer =
      send(http::verb::post, "/api/missions/classify", {{"intent", "Explain why the cache is slow"}}).json();
  EXPECT_EQ(answer["recommendedAdapter"], "gemini");
  EXPECT_EQ(answer["recommendedMode"], "research");
  EXPECT_TRUE(answer["reasoning"].is_string());
  // Above the 0.3 of a request without keywords, so words in this intent must have counted.
  EXPECT_GT(answer["confidence"].get<double>(), 0.5);
  EXPECT_EQ(send(http::verb::post, "/api/missions/classify", {{"intent", "   "}}).status, 400u);
}

TEST_F(MissionFollowOnApiTest, TheModelCatalogueListsInstalledAgentsOnly) {
  // Neither an installed agent nor a catalogue file is set up yet, and the answer is an empty
  // list, not an error.
  EXPECT_EQ(get("/api/models", bearer()).json(), json({{"adapters", json::array()}}));
  install("gemini");
  // The stream is a temporary, so it is closed and flushed at the end of this statement, before
  // the next request reads the file. Besides one good model, the catalogue holds a model whose id
  // is a number, an agent that is not installed and an entry that is no object.
  std::ofstream(data_folder() / model_catalog_file)
      << json{{"adapters",
               {{{"adapter", "gemini"},
                 {"models",
                  {{{"id", "g-pro"}, {"name", "Gemini Pro"}, {"description", "Deep"}, {"tier", "pro"}},
                   {{"id", 7}}}}},
                {{"adapter", "codex"}, {"models", {{{"id", "o3"}}}}},
                "not an entry"}}};
  // The bad model is dropped without losing its neighbour, and the other two entries vanish whole.
  EXPECT_EQ(
      get("/api/models", bearer()).json(),
      json({{"adapters",
             {{{"adapter", "gemini"},
               {"models",
                {{{"id", "g-pro"}, {"name", "Gemini Pro"}, {"description", "Deep"}, {"tier", "pro"}}}}}}}}));
  // Overwrites the file while the server runs. The new answer shows that the catalogue is read
  // again without a restart, and that broken JSON counts as an empty catalogue.
  std::ofstream(data_folder() / model_catalog_file) << "{ not json";
  EXPECT_EQ(get("/api/models", bearer()).json(), json({{"adapters", json::array()}}));
}

TEST_F(MissionFollowOnApiTest, ACompleteMissionIsSavedAsAMarkdownFile) {
  stored_mission("mission-done", "complete", "## Result\n\n1. Read.\n2. Tidy.");
  HttpAnswer saved = send(http::verb::post, "/api/missions/mission-done/export");
  ASSERT_EQ(saved.status, 200u) << saved.body;
  json record = saved.json();
  fs::path file = record["mission_file_path"].get<std::string>();
  EXPECT_EQ(file, data_folder() / "missions" / "mission-done.md");
  EXPECT_TRUE(record["mission_file_exported_at"].is_string());
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // rfind with position 0 looks for the text at the very start only. The heading carries the whole
  // intent, second line included.
  EXPECT_EQ(text.str().rfind("# Tidy the build\nand its scripts\n\n- Agent: demo\n- Mode: plan\n", 0), 0u)
      << text.str();
  // The heading appears twice on purpose: the first belongs to the file's layout, the second is
  // part of the mission's own result, which is copied unchanged.
  EXPECT_NE(text.str().find("## Result\n\n## Result\n\n1. Read.\n2. Tidy.\n"), std::string::npos);
  // The stored JSON array is written out as one bullet per finding.
  EXPECT_NE(text.str().find("## Key findings\n\n- Scripts are old\n"), std::string::npos);
  // The export also records the path on the mission, so a later read of the mission shows it.
  EXPECT_EQ(get("/api/missions/mission-done", bearer()).json()["mission_file_path"], file.string());
}

TEST_F(MissionFollowOnApiTest, OnlyACompleteMissionIsCarriedFurther) {
  // The result does contain a step, so the refusals below come from the status and not from a lack
  // of steps.
  stored_mission("mission-failed", "failed", "1. Step");
  for (const char* action : {"export", "plan", "promote"}) {
    HttpAnswer refused = send(http::verb::post, std::string("/api/missions/mission-failed/") + action);
    EXPECT_EQ(refused.status, 409u) << action;
    EXPECT_EQ(refused.json()["error"], "The mission has not completed.") << action;
    // An unknown mission gives 404, which keeps it apart from one that exists but did not
    // complete.
    EXPECT_EQ(send(http::verb::post, std::string("/api/missions/mission-none/") + action).status, 404u);
  }
}

TEST_F(MissionFollowOnApiTest, APlanIsDrawnFromTheResultsSteps) {
  stored_mission("mission-steps", "complete", "Intro\n1. Read the request.\n2. Tidy the scripts.\n- aside");
  HttpAnswer made = send(http::verb::post, "/api/missions/mission-steps/plan");
  ASSERT_EQ(made.status, 201u) << made.body;
  json plan = get("/api/plans/" + made.json()["planId"].get<std::string>(), bearer()).json();
  // The title takes just the first line of the intent, "Tidy the build", and leaves out "and its
  // scripts".
  EXPECT_EQ(plan["title"], "Plan: Tidy the build");
  // The intro line and the bullet are left out, since the result has numbered steps.
  ASSERT_EQ(plan["steps"].size(), 2u);
  EXPECT_EQ(plan["steps"][0]["title"], "Read the request.");
  EXPECT_EQ(plan["steps"][1]["title"], "Tidy the scripts.");

  stored_mission("mission-prose", "complete", "Nothing to do here.");
  HttpAnswer refused = send(http::verb::post, "/api/missions/mission-prose/plan");
  // This mission is complete, so the answer is 422 for its content rather than the 409 given for a
  // wrong status.
  EXPECT_EQ(refused.status, 422u);
  EXPECT_EQ(refused.json()["error"], "The mission result has no numbered or bulleted steps.");
}

TEST_F(MissionFollowOnApiTest, PromotingMakesOneGoalInTheMissionsProjectAndStartsIt) {
  fs::path folder = folder_.path() / "project";
  fs::create_directories(folder);
  write_file(folder / "README.md", "# Project\n");
  // The name and email are passed on the command line so that the commit works on a machine
  // without any git settings. The trailing space lets a subcommand be appended.
  std::string git = "git -C '" + folder.string() + "' -c user.name=T -c user.email=t@t ";
  // The && chain stops at the first command that fails, so 0 means the repository exists and has
  // its first commit.
  ASSERT_EQ(
      std::system((git + "init -q -b main && " + git + "add -A && " + git + "commit -qm first").c_str()), 0);
  HttpAnswer project = send(http::verb::post, "/api/projects",
                            {{"name", "demo"}, {"directory", (folder_.path() / "project").string()}});
  ASSERT_EQ(project.status, 201u) << project.body;
  std::string project_id = project.json()["id"];
  // The project was created before this restart of the server and must still be there afterwards.
  // Its id is given its quotes here.
  stored_mission("mission-goal", "complete", "1. Go.", "'" + project_id + "'");

  HttpAnswer first = send(http::verb::post, "/api/missions/mission-goal/promote");
  ASSERT_EQ(first.status, 201u) << first.body;
  std::string goal_id = first.json()["goalId"];
  // A promotion can answer 201 and still report that the goal did not start, so the status alone
  // is not enough.
  EXPECT_FALSE(first.json().contains("startError")) << first.body;
  HttpAnswer again = send(http::verb::post, "/api/missions/mission-goal/promote");
  // The second call creates nothing: it answers 200 instead of 201 and returns the same goal id.
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.json()["goalId"], goal_id);

  json goal = get("/api/goals/" + goal_id, bearer()).json();
  EXPECT_EQ(goal["title"], "Tidy the build");
  // Joins the full intent with the stored summary "Three steps.", not with the result text "1.
  // Go.".
  EXPECT_EQ(goal["description"],
            "Tidy the build\nand its scripts\n\nFrom the mission's result: Three steps.");
  EXPECT_EQ(goal["project_id"], project_id);
  // Rules out pending and nothing more, so the test does not depend on how far the work has got.
  EXPECT_NE(goal["status"], "pending") << "the promoted goal went to work";
  // Confirms from the goal list that promoting twice left a single goal.
  EXPECT_EQ(get("/api/goals", bearer()).json()["total"], 1);
  EXPECT_EQ(get("/api/missions/mission-goal", bearer()).json()["promoted_to_goal_id"], goal_id);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
