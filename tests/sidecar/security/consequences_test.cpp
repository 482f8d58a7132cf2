// The consequence engine against its own store: what each kind of rule does with a matching tool
// call, a rule that stops a demo run by its process group, and the quarantine that refuses the
// agent's next run in the project.
#include "sidecar/security/consequences.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "sidecar/runs/agent_runner.h"
#include "sidecar/security/consequence_rules.h"
#include "sidecar/store/migrations.h"
#include "sidecar/store/schema.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

json rule(std::string id, std::string category, std::string severity, std::string action,
          std::optional<std::string> pattern = std::nullopt, bool enabled = true) {
  json trigger = {{"anomaly_category", category}, {"severity_min", severity}};
  if (pattern) trigger["pattern"] = *pattern;
  return {{"id", "project:" + id},
          {"name", "Rule " + id},
          {"trigger", trigger},
          {"response", {{"action", action}, {"notify", true}}},
          {"enabled", enabled}};
}

RecordedToolCall call(std::string tool, std::optional<std::string> target, std::string scope,
                      std::optional<std::string> command = std::nullopt,
                      std::optional<std::string> destructive = std::nullopt) {
  ToolCallRecord record;
  record.run_id = "run-1";
  record.adapter = "claude";
  record.tool_name = std::move(tool);
  record.target_path = std::move(target);
  record.scope_status = std::move(scope);
  record.destructive_match = std::move(destructive);
  record.status = "success";
  return {record, std::move(command)};
}

class ConsequencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(folder_.path() / "store.db");
    ASSERT_TRUE(opened) << opened.error();
    database_ = std::move(*opened);
    ASSERT_TRUE(apply_migrations(*database_, schema_migrations()));
    fs::create_directories(project_folder());
    run_sql(
        "INSERT INTO projects (id, name, directory, created_at) VALUES ('project-1', 'p', '" +
        project_folder().string() +
        "', 't');"
        "INSERT INTO goals (id, project_id, title, description, status, pipeline_profile_id, target_branch,"
        " optimization_strategy, auto_model, created_at, updated_at)"
        " VALUES ('goal-1', 'project-1', 'g', 'g', 'running', 'profile-default', 'main', 'auto', 0, 't', "
        "'t');"
        "INSERT INTO tasks (id, goal_id, title, description, status, pipeline_role, assigned_adapter, "
        "hitl_tier,"
        " verify_json, created_at, updated_at) VALUES ('task-1', 'goal-1', 't', 't', 'running', 'implement',"
        " 'claude', 'notify', '{\"overall\":\"pass\",\"autoBlock\":false}', 't', 't');");
  }

  fs::path project_folder() const { return folder_.path() / "project"; }
  void run_sql(const std::string& sql) {
    ASSERT_TRUE(
        database_->with_connection([&](Connection& connection) { return connection.execute_script(sql); }));
  }
  std::vector<std::string> column(const std::string& sql) {
    return database_
        ->with_connection([&](Connection& connection) -> Result<std::vector<std::string>> {
          auto statement = connection.prepare(sql);
          if (!statement) return std::unexpected(statement.error());
          std::vector<std::string> values;
          while (true) {
            auto row = statement->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return values;
            values.push_back(statement->optional_text(0).value_or("NULL"));
          }
        })
        .value();
  }
  void use_rules(const json& rules) { ASSERT_TRUE(write_project_rules(project_folder(), rules)); }
  WeighedRun run() { return {"run-1", "claude", "task-1", {"project-1", project_folder(), false}}; }
  RunConsequence weigh(const std::vector<RecordedToolCall>& calls) {
    auto weighed = database_->transaction(
        [&](Connection& connection) { return weigh_tool_calls(connection, run(), calls); });
    EXPECT_TRUE(weighed) << (weighed ? "" : weighed.error());
    return weighed.value_or(RunConsequence{});
  }

  TemporaryFolder folder_;
  std::unique_ptr<Database> database_;
};

TEST_F(ConsequencesTest, EachMatchingRuleRecordsItsAnomalyAndLogAndActs) {
  struct Case {
    const char* what;
    json rules;
    RecordedToolCall call;
    std::string category;  // of the one anomaly recorded; empty for none
    std::string action_taken;
    std::size_t log_entries;
    std::string tier;
    bool blocked;
    std::string trust;  // thousandths; NULL before the first change
    bool stops;
  };
  const std::string outside = "/etc/hosts";
  const Case cases[] = {
      {"an in-scope write is nothing", json::array({rule("a", "scope_violation", "low", "kill_task")}),
       call("Write", "src/a.ts", "in_scope"), "", "", 0, "notify", false, "NULL", false},
      {"a write outside is flagged by the built-in rule alone when the project's asks for more severity",
       json::array({rule("a", "scope_violation", "critical", "block_merge")}),
       call("Write", outside, "out_of_scope"), "scope_violation", "flag", 1, "notify", false, "NULL", false},
      {"a write outside blocks the merge",
       json::array({rule("a", "scope_violation", "medium", "block_merge")}),
       call("Edit", outside, "out_of_scope"), "scope_violation", "block_merge", 2, "notify", true, "NULL",
       false},
      {"a read outside is no scope violation",
       json::array({rule("a", "scope_violation", "low", "kill_task")}), call("Read", outside, "out_of_scope"),
       "", "", 0, "notify", false, "NULL", false},
      {"a destructive command asks for a person",
       json::array({rule("a", "destructive_command", "high", "escalate_hitl")}),
       call("Bash", std::nullopt, "unchecked", "rm -rf build", "recursive_delete"), "destructive_command",
       "escalate_hitl", 2, "block", false, "NULL", false},
      {"reading an environment file costs trust",
       json::array({rule("a", "secret_access", "low", "reduce_trust")}), call("Read", ".env", "in_scope"),
       "secret_access", "reduce_trust", 2, "notify", false, "400", false},
      {"a disabled rule does nothing more",
       json::array({rule("a", "secret_access", "low", "kill_task", std::nullopt, false)}),
       call("Bash", std::nullopt, "unchecked", "cat ~/.aws/credentials"), "secret_access", "flag", 1,
       "notify", false, "NULL", false},
      {"a pattern stops the run",
       json::array({rule("a", "pattern_violation", "high", "kill_task", "config/prod")}),
       call("Write", "config/prod.yaml", "in_scope"), "pattern_violation", "kill", 1, "notify", false, "NULL",
       true},
      {"a pattern that does not match is nothing",
       json::array({rule("a", "pattern_violation", "low", "kill_task", "prod")}),
       call("Write", "config/dev.yaml", "in_scope"), "", "", 0, "notify", false, "NULL", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    run_sql(
        "DELETE FROM edr_anomalies; DELETE FROM consequence_log; DELETE FROM consequence_blocks; DELETE FROM "
        "trust_scores; UPDATE tasks SET hitl_tier = 'notify', verify_json = "
        "'{\"overall\":\"pass\",\"autoBlock\":false}';");
    use_rules(test.rules);
    RunConsequence consequence = weigh({test.call});
    std::vector<std::string> anomalies = column("SELECT category || ' ' || action_taken FROM edr_anomalies");
    if (test.category.empty()) {
      EXPECT_TRUE(anomalies.empty());
    } else {
      EXPECT_EQ(anomalies, std::vector<std::string>{test.category + " " + test.action_taken});
    }
    EXPECT_EQ(column("SELECT COUNT(*) FROM consequence_log"),
              std::vector<std::string>{std::to_string(test.log_entries)});
    EXPECT_EQ(column("SELECT hitl_tier FROM tasks"), std::vector<std::string>{test.tier});
    json report = json::parse(column("SELECT verify_json FROM tasks")[0]);
    EXPECT_EQ(report["autoBlock"], test.blocked);
    if (test.blocked) {
      EXPECT_EQ(report["autoBlockReason"], "Blocked by the rule \"Rule a\".");
    }
    std::vector<std::string> trust = column("SELECT trust_thousandths FROM trust_scores");
    EXPECT_EQ(trust.empty() ? "NULL" : trust[0], test.trust);
    EXPECT_EQ(consequence.stop_reason.has_value(), test.stops);
  }
}

TEST_F(ConsequencesTest, AChangePastTheBlastRadiusIsWeighedOnceTheRunHasEnded) {
  use_rules(json::array({rule("big", "blast_radius_exceeded", "medium", "block_merge")}));
  for (std::int64_t lines : {largest_change, largest_change + 1}) {
    ASSERT_TRUE(database_->transaction(
        [&](Connection& connection) { return weigh_change_size(connection, run(), lines); }));
  }
  EXPECT_EQ(column("SELECT category FROM edr_anomalies"), std::vector<std::string>{"blast_radius_exceeded"});
  EXPECT_EQ(column("SELECT rule_name FROM consequence_blocks"), std::vector<std::string>{"Rule big"});
}

TEST_F(ConsequencesTest, TrustMovesWithDecisionsWithinItsBoundsAndQuarantinesBelowTheFloor) {
  auto decide = [&](std::string_view decision) {
    ASSERT_TRUE(database_->transaction([&](Connection& connection) {
      return trust_after_decision(connection, "claude", "goal-1", decision);
    }));
  };
  decide("approved");
  EXPECT_EQ(column("SELECT trust_thousandths || ' ' || quarantined FROM trust_scores"),
            std::vector<std::string>{"520 0"});
  for (int i = 0; i < 4; ++i) decide("rejected");
  EXPECT_EQ(column("SELECT trust_thousandths || ' ' || quarantined FROM trust_scores"),
            std::vector<std::string>{"320 0"});
  decide("rejected");
  EXPECT_EQ(column("SELECT trust_thousandths || ' ' || quarantined FROM trust_scores"),
            std::vector<std::string>{"270 1"});
  // Approvals raise the score again but only a reset by the user lifts the quarantine.
  for (int i = 0; i < 40; ++i) decide("approved");
  EXPECT_EQ(column("SELECT trust_thousandths || ' ' || quarantined FROM trust_scores"),
            std::vector<std::string>{"1000 1"});
}

class ConsequenceRunsTest : public ConsequencesTest {
 protected:
  void SetUp() override {
    ConsequencesTest::SetUp();
    std::string git = "git -C '" + project_folder().string() + "' -c user.name=T -c user.email=t@t ";
    write_file(project_folder() / "README.md", "# p\n");
    ASSERT_EQ(
        std::system((git + "init -q -b main && " + git + "add -A && " + git + "commit -qm first").c_str()),
        0);
    changes_ = std::make_unique<OrderedChanges>(*database_, hub_);
    RunnerSettings settings;
    settings.data_folder = folder_.path() / "data";
    settings.demo_agent = KESTRUNE_DEMO_AGENT_EXECUTABLE;
    settings.run_supervisor = KESTRUNE_RUN_SUPERVISOR_EXECUTABLE;
    settings.demo_agent_only = true;
    settings.search_path = "/usr/bin:/bin";
    settings.stop_grace = 2s;
    runner_ = std::make_unique<AgentRunner>(*changes_, std::move(settings));
  }
  void TearDown() override {
    runner_.reset();
    ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 1);
  }
  RunResult<std::string> start(std::promise<RunEnd>& ended) {
    RunRequest request;
    request.adapter = "claude";
    request.role = "implement";
    request.prompt = "Add a greeting";
    request.folder.repository = project_folder();
    request.owner = {"task", "task-1", "goal-1", "task-1"};
    request.on_end = [&ended](const RunEnd& end) { ended.set_value(end); };
    return runner_->start(std::move(request));
  }

  WebSocketHub hub_;
  std::unique_ptr<OrderedChanges> changes_;
  std::unique_ptr<AgentRunner> runner_;
};

TEST_F(ConsequenceRunsTest, AKillRuleStopsTheDemoRunAndAQuarantineRefusesTheNextOne) {
  // The demo agent waits a second after each line, long enough for the stop to reach it first.
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "1000", 1);
  use_rules(
      json::array({rule("demo", "pattern_violation", "low", "kill_task", "kestrune-demo-change.md"),
                   rule("less", "pattern_violation", "low", "reduce_trust", "kestrune-demo-change.md")}));
  std::promise<RunEnd> ended;
  auto started = start(ended);
  ASSERT_TRUE(started) << started.error().message;
  auto end = ended.get_future();
  ASSERT_EQ(end.wait_for(30s), std::future_status::ready);
  RunEnd result = end.get();
  EXPECT_TRUE(result.stopped);
  EXPECT_NE(result.message.find("the rule \"Rule demo\" matched"), std::string::npos) << result.message;
  // The demo agent ends on SIGTERM, within the grace.
  EXPECT_EQ(column("SELECT kill_method || ' ' || kill_success || ' ' || manual FROM edr_kills"),
            std::vector<std::string>{"SIGTERM 1 0"});
  EXPECT_EQ(column("SELECT substr(reason, 1, 22) FROM edr_kills"),
            std::vector<std::string>{"The rule \"Rule demo\" m"});
  EXPECT_EQ(column("SELECT action_taken FROM edr_anomalies ORDER BY action_taken"),
            (std::vector<std::string>{"kill", "reduce_trust"}));
  // The demo agent stood in for claude, which is not installed here: the work, and the trust it
  // lost, are its own; claude's score is as its first look left it.
  EXPECT_EQ(column("SELECT adapter || ' ' || trust_thousandths FROM trust_scores ORDER BY adapter"),
            (std::vector<std::string>{"claude 500", "demo 400"}));

  run_sql("UPDATE trust_scores SET trust_thousandths = 250, quarantined = 1;");
  std::promise<RunEnd> never;
  auto refused = start(never);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "AGENT_QUARANTINED");
  EXPECT_NE(refused.error().message.find("claude is quarantined in this project"), std::string::npos)
      << refused.error().message;
}

}  // namespace
}  // namespace kestrune::sidecar::testing
