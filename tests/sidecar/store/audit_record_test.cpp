// The audit record: its search, and the entries the stores write as changes commit (and only
// then).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sidecar/store/audit_repository.h"
#include "sidecar/store/goal_repository.h"
#include "sidecar/store/migrations.h"
#include "sidecar/store/mission_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/schema.h"
#include "sidecar/store/task_repository.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

// Checks the audit record on a migrated database in a temporary folder, with no server involved.
// Entries arrive in two ways: appended directly, or written by the task, goal and mission stores
// as a status changes. They are read back through AuditRepository::query, newest first, so index 0
// is the latest change and the expected lists run backwards from the order of the calls.
class AuditRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(folder_.path() / "store.db");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a null
    // database_.
    ASSERT_TRUE(opened) << opened.error();
    database_ = std::move(*opened);
    ASSERT_TRUE(apply_migrations(*database_, schema_migrations()));
  }

  std::vector<AuditEntry> entries(AuditQuery query = {}) {
    auto page = AuditRepository(*database_).query(query);
    EXPECT_TRUE(page) << page.error();
    // A failed query is reported above and then yields an empty list, so the caller goes on to its
    // own checks without touching a missing page.
    return page ? page->records : std::vector<AuditEntry>{};
  }
  std::vector<std::string> types(AuditQuery query = {}) {
    std::vector<std::string> found;
    for (const AuditEntry& entry : entries(std::move(query))) found.push_back(entry.event.type);
    return found;
  }

  // Members are destroyed in reverse order, so declaring the folder first means the database is
  // closed before its folder goes away.
  TemporaryFolder folder_;
  std::unique_ptr<Database> database_;
};

TEST_F(AuditRecordTest, QueryMatchesTextTypeAndAdapterNewestFirst) {
  AuditRepository audit(*database_);
  const AuditEvent events[] = {
      {"task_approved", "user", "claude", "task", "task-aaa", "Add login: awaiting_review → approved",
       std::nullopt},
      {"task_rejected", "user", "gemini", "task", "task-bbb", "Fix CSS — needs 100% width",
       R"({"from":"x"})"},
      {"goal_done", "system", std::nullopt, "goal", "goal-Deploy", "Ship it: running → done", std::nullopt},
      {"mission_launched", "user", "claude", "mission", std::nullopt, "Explain the build", std::nullopt},
  };
  // The order of these appends fixes the expected results: task_approved is the oldest and
  // mission_launched the newest.
  for (const AuditEvent& event : events) ASSERT_TRUE(audit.append(event));

  struct Case {
    AuditQuery query;
    std::vector<std::string> types;
    std::int64_t total;
  };
  // The total counts all matches, not the records returned: a limit of 2 gives two records and a
  // total of 4. As a wildcard, "_d" would also match the "Ad" of "Add login"; taken literally it
  // is found just in "goal_done". The last case shows that filters are combined: task_approved
  // exists and so do gemini entries, but no entry is both.
  const Case cases[] = {
      {{}, {"mission_launched", "goal_done", "task_rejected", "task_approved"}, 4},
      {{.limit = 2}, {"mission_launched", "goal_done"}, 4},
      {{.text = "APPROVED"}, {"task_approved"}, 1},  // type and content, any case
      {{.text = "deploy"}, {"goal_done"}, 1},        // entity id
      {{.text = "100%"}, {"task_rejected"}, 1},      // '%' is a plain character
      {{.text = "_d"}, {"goal_done"}, 1},            // so is '_'
      {{.type = "task_rejected"}, {"task_rejected"}, 1},
      {{.adapter = "claude"}, {"mission_launched", "task_approved"}, 2},
      {{.text = "a", .type = "task_approved", .adapter = "gemini"}, {}, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.query.text + " / " + test.query.type.value_or("-") + " / " +
                 test.query.adapter.value_or("-"));
    auto page = audit.query(test.query);
    ASSERT_TRUE(page) << page.error();
    std::vector<std::string> found;
    for (const AuditEntry& entry : page->records) found.push_back(entry.event.type);
    EXPECT_EQ(found, test.types);
    EXPECT_EQ(page->total, test.total);
  }

  AuditEntry rejected = entries({.type = "task_rejected"}).at(0);
  EXPECT_EQ(rejected.event.actor, "user");
  EXPECT_EQ(rejected.event.entity_type, "task");
  EXPECT_EQ(rejected.event.details_json, R"({"from":"x"})");
  EXPECT_TRUE(parse_iso8601(rejected.ts)) << rejected.ts;
  // An event appended without an entity id must come back without one, not with an empty string.
  EXPECT_FALSE(entries({.type = "mission_launched"}).at(0).event.entity_id);
}

TEST_F(AuditRecordTest, TaskChangesAreRecordedWithTheirActorAndNote) {
  TaskRepository tasks(*database_);
  auto task = tasks.create({std::nullopt, "Add login", "", "implement", "codex", std::nullopt, "notify"});
  ASSERT_TRUE(task) << task.error();
  auto noop = [](const TaskStatusChange&) {};

  // The move happens only if the task is in one of the listed statuses, here "pending". The result
  // has two layers: whether the transaction succeeded and whether the task moved, so both are
  // checked.
  auto ran = database_->transaction(
      [&](Connection& connection) { return transition_task(connection, task->id, "running", {"pending"}); });
  ASSERT_TRUE(ran && *ran);
  ASSERT_TRUE(tasks.set_status(task->id, "awaiting_review", noop));
  ASSERT_TRUE(tasks.set_status(task->id, "awaiting_review", noop));  // no change, no entry
  ASSERT_TRUE(tasks.set_status(task->id, "rejected", noop, "Too broad"));

  auto recorded = entries();
  // Five calls, three entries: creating the task and repeating awaiting_review are not recorded.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].event.type, "task_rejected");
  EXPECT_EQ(recorded[0].event.actor, "user");
  EXPECT_EQ(recorded[0].event.adapter, "codex");
  EXPECT_EQ(recorded[0].event.entity_id, task->id);
  EXPECT_EQ(recorded[0].event.content, "Add login: awaiting_review → rejected — Too broad");
  // Comparing parsed JSON keeps the check independent of key order and spacing in the stored text.
  EXPECT_EQ(nlohmann::json::parse(recorded[0].event.details_json.value()),
            (nlohmann::json{{"from", "awaiting_review"}, {"to", "rejected"}}));
  EXPECT_EQ(recorded[1].event.type, "task_awaiting_review");
  EXPECT_EQ(recorded[2].event.type, "task_running");
  // The actor differs by path: the move made directly with transition_task is recorded as
  // "system", the rejection made through set_status as "user".
  EXPECT_EQ(recorded[2].event.actor, "system");

  // A change that is rolled back leaves no entry behind.
  auto rolled_back = database_->transaction([&](Connection& connection) -> Result<void> {
    // The task is "rejected" by now, so this move is allowed and would add a fourth entry.
    // Returning a failure afterwards makes the transaction undo the move and its entry together.
    if (auto moved = transition_task(connection, task->id, "running", {"rejected"}); !moved || !*moved)
      return failure("not moved");
    return failure("abandoned");
  });
  EXPECT_FALSE(rolled_back);
  EXPECT_EQ(entries().size(), 3u);
}

TEST_F(AuditRecordTest, GoalAndMissionChangesAreRecorded) {
  GoalRepository goals(*database_);
  auto goal = goals.create({.title = "Ship it",
                            .pipeline_profile_id = "profile-default",
                            .target_branch = "main",
                            .optimization_strategy = "balanced",
                            .launch_adapter = "gemini"});
  ASSERT_TRUE(goal) << goal.error();
  const std::string_view from_pending[] = {"pending"};
  ASSERT_TRUE(goals.transition(goal->id, "running", from_pending, [](const Goal&) {}));
  // The goal is already running, which is not among the allowed starting statuses. The refusal
  // still gives a true result, so it shows up in the list of types further down, where
  // goal_running appears once.
  ASSERT_TRUE(goals.transition(goal->id, "running", from_pending, [](const Goal&) {}));  // refused: no entry
  auto finished = database_->transaction([&](Connection& connection) {
    return transition_goal(connection, goal->id, "done", std::nullopt, {"running"});
  });
  ASSERT_TRUE(finished && *finished);

  MissionRepository missions(*database_);
  auto mission =
      missions.create({.intent = "Explain the build", .assigned_adapter = "claude", .mode = "ask"});
  ASSERT_TRUE(mission) << mission.error();
  auto ended = database_->transaction([&](Connection& connection) {
    return store_mission_end(connection, mission->id, {.status = "failed", .error = "No agent"});
  });
  ASSERT_TRUE(ended && *ended);
  // This mission is left unfinished so that fail_running_missions has one to end. The first has
  // already ended and must not get a second mission_ended entry.
  auto left = missions.create({.intent = "Left running", .assigned_adapter = "codex", .mode = "ask"});
  ASSERT_TRUE(left);
  auto interrupted = database_->transaction(
      [&](Connection& connection) { return fail_running_missions(connection, "The server stopped"); });
  ASSERT_TRUE(interrupted);

  // Read from the end, this is the order of the calls above. Creating a mission records
  // mission_launched, while creating a goal records nothing.
  EXPECT_EQ(types(), (std::vector<std::string>{"mission_ended", "mission_launched", "mission_ended",
                                               "mission_launched", "goal_done", "goal_running"}));
  auto recorded = entries();
  EXPECT_EQ(recorded[0].event.content, "Left running: failed — The server stopped");
  EXPECT_EQ(recorded[0].event.adapter, "codex");
  EXPECT_EQ(recorded[2].event.content, "Explain the build: failed — No agent");
  EXPECT_EQ(recorded[2].event.entity_id, mission->id);
  EXPECT_EQ(recorded[4].event.content, "Ship it: running → done");
  // A goal's entry takes its adapter from the goal's launch_adapter.
  EXPECT_EQ(recorded[4].event.adapter, "gemini");
  EXPECT_EQ(recorded[5].event.actor, "user");
  EXPECT_EQ(recorded[5].event.entity_type, "goal");
}

}  // namespace
}  // namespace kestrune::sidecar::testing
