// The goal pipeline against the running server with the demo agent: specs streamed on /ws and
// stored as they come, approvals, the implementation task in a worktree of its own and its diff,
// the verify run, rewrites after a rejection, and the transitions a real server refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "sidecar/store/profile_repository.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace std::chrono_literals;

// An hour between pings is far longer than the waits in these tests, so no ping comes due while a
// test reads its event socket.
EventStreamSettings without_pings() {
  EventStreamSettings stream;
  stream.ping_interval = std::chrono::hours(1);
  stream.history_size = 5000;
  return stream;
}

class GoalPipelineApiTest : public JsonApiTest {
 protected:
  void SetUp() override { start({}, {}, without_pings()); }
  // setenv changes the whole process, so a pace raised by one test would slow the tests after it.
  // TearDown runs even when an ASSERT has ended the test early, and the last argument of 1 lets
  // the call overwrite the raised value.
  void TearDown() override { ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 1); }

  // A project whose folder is a git repository with one commit on "main".
  std::string project(const std::optional<std::string>& industry = std::nullopt) {
    // The folder name is fixed, so a test can call this once only. A second call would find
    // nothing new to commit, git commit would exit with a nonzero status, and the expectation
    // below would fail.
    fs::path folder = folder_.path() / "project";
    fs::create_directories(folder);
    write_file(folder / "README.md", "# Project\n");
    // The -c options give the commit an author for these calls alone, so it works on a machine
    // where git has no identity configured. The single quotes keep a folder path with spaces in
    // one piece.
    std::string git = "git -C '" + folder.string() + "' -c user.name=T -c user.email=t@t ";
    // The three commands are joined with &&, so a failure of one of them shows in the status. The
    // branch is named explicitly because git's default branch name depends on the machine's
    // configuration.
    EXPECT_EQ(
        std::system((git + "init -q -b main && " + git + "add -A && " + git + "commit -qm first").c_str()),
        0);
    json body = {{"name", "demo"}, {"directory", folder.string()}};
    // Without an industry the key is left out of the request altogether, not sent as null.
    if (industry) body["industryTemplate"] = *industry;
    return send(http::verb::post, "/api/projects", body).json()["id"];
  }
  // Creates a goal and returns its id without starting it. The title does more than label the
  // goal: it comes back in the heading of the demo agent's document, and a marker such as
  // "demo:fail:spec" in it makes the demo agent fail in that role.
  std::string goal(const std::optional<std::string>& project_id, std::string title = "Add a greeting") {
    json body = {{"title", title}};
    if (project_id) body["projectId"] = *project_id;
    HttpAnswer created = send(http::verb::post, "/api/goals", body);
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so do not
    // compile in a function that returns a string.
    EXPECT_EQ(created.status, 201u) << created.body;
    return created.json()["id"];
  }

  // Polls the goal's specs until there are exactly three and the given check holds for each, then
  // returns the array. The count has to be tested too: the specs appear one after another, and
  // all_of is true for an empty list. A goal whose spec fails early does not reach three, so tests
  // of such goals wait on the goal's status instead.
  json specs_when(const std::string& goal_id, const std::function<bool(const json&)>& each) {
    return until("/api/specs?goalId=" + goal_id, [&](const json& answer) {
      return answer["data"].size() == 3 && std::ranges::all_of(answer["data"], each);
    })["data"];
  }
  static bool pending_review(const json& spec) { return spec["status"] == "pending_review"; }
};

// Walks one goal through the whole pipeline. Later steps use the ids gathered earlier, so the
// steps that supply them are ASSERTs, which stop the test at the first missing piece.
TEST_F(GoalPipelineApiTest, AGoalGoesFromItsSpecsThroughItsTaskToDone) {
  std::string project_id = project();
  std::string goal_id = goal(project_id);
  // The socket is connected before the goal is started, so the first lines of the first run cannot
  // go out while nobody is listening.
  WebSocketClient events(port(), bearer());
  ASSERT_EQ(events.handshake_status(), 101);

  HttpAnswer started = send(http::verb::post, "/api/goals/" + goal_id + "/start");
  ASSERT_EQ(started.status, 200u) << started.body;
  EXPECT_EQ(started.json()["status"], "decomposing");

  // Each streamed line is stored before it is sent (the lines of a moment go together); the three
  // specs are written in turn.
  std::map<std::string, std::string> streamed;
  // A set of run ids, so a completion reported twice for one run would still count once towards
  // the three.
  std::set<std::string> completed;
  while (completed.size() < 3) {
    // The 20 seconds limit the wait for each single message, not the whole loop, so a slow but
    // steady stream does not fail.
    auto text = events.receive_text_within(20s);
    ASSERT_TRUE(text) << "the three writing runs did not all end";
    json event = json::parse(*text);
    // FAIL returns from the test, so a broken run is reported with its event at once and does not
    // use up the time limit above.
    if (event["type"] == "agent:error") FAIL() << event.dump();
    if (event["type"] == "agent:complete") completed.insert(event["runId"].get<std::string>());
    if (event["type"] != "agent:stdout") continue;
    std::string run = event["runId"];
    streamed[run] += event["data"].get<std::string>();
    std::string stored;
    // The transcript is fetched again after each output event, since the point is what was already
    // stored at the moment that event arrived.
    json transcript = read("/api/agents/" + run + "/transcript?limit=5000");
    for (const json& message : transcript["data"]) {
      // Only the agent's own messages are joined; a transcript can also hold messages of other
      // roles, which are not part of the streamed output.
      if (message["role"] == "agent") stored += message["content"].get<std::string>();
    }
    // A prefix check and not equality, because the server may have stored more by the time of the
    // read. With "a" streamed, a stored "ab" passes; with "ab" streamed, a stored "a" fails, since
    // a line was then sent before it was stored.
    EXPECT_TRUE(stored.starts_with(streamed[run])) << event.dump();
  }

  // A run's completion event does not by itself show that its spec has changed status, so the
  // state is polled for and not read once.
  json specs = specs_when(goal_id, pending_review);
  std::vector<std::string> roles;
  for (const json& spec : specs) {
    roles.push_back(spec["agent_role"]);
    EXPECT_EQ(spec["content"], streamed[spec["id"]]) << "a spec's run id is its id";
  }
  // The specs come back in the order they are written. The tests rely on this when they take index
  // 0 for the specification and index 2 for the security spec.
  EXPECT_EQ(roles, (std::vector<std::string>{"spec", "test_spec", "security_spec"}));
  EXPECT_TRUE(specs[0]["content"].get<std::string>().starts_with("# Specification: Add a greeting\n"));
  // The goal moves on in its own step once the last spec is stored.
  json waiting =
      until("/api/goals/" + goal_id, [](const json& goal) { return goal["status"] != "decomposing"; });
  EXPECT_EQ(waiting["status"], "pending_review");
  json first_transcript = read("/api/agents/" + specs[0]["id"].get<std::string>() + "/transcript?limit=500");
  // With no agent CLI installed, the stages go to the demo agent itself, not in a CLI's place.
  EXPECT_EQ(first_transcript.dump().find("in place of"), std::string::npos) << first_transcript.dump();

  // Exported into the project's .kestrune/specs folder.
  HttpAnswer exported = send(http::verb::post, "/api/specs/" + specs[0]["id"].get<std::string>() + "/export");
  ASSERT_EQ(exported.status, 200u) << exported.body;
  fs::path file = exported.json()["path"].get<std::string>();
  // The server reports the path with symbolic links resolved, so the expected folder goes through
  // canonical as well. A temporary folder reached through a link would otherwise compare as
  // different.
  EXPECT_EQ(file, fs::canonical(folder_.path() / "project") / ".kestrune" / "specs" /
                      (specs[0]["id"].get<std::string>() + ".md"));
  std::ifstream written(file);
  // The stream buffer iterators copy the file byte for byte, including line breaks, so the export
  // must equal the stored document exactly.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), specs[0]["content"]);

  for (const json& spec : specs) {
    std::string approve = "/api/specs/" + spec["id"].get<std::string>() + "/approve";
    EXPECT_EQ(send(http::verb::post, approve).status, 200u);
    // The repeated approval must succeed without being recorded again: six requests are sent in
    // this loop, and the audit check below expects three entries.
    HttpAnswer again = send(http::verb::post, approve);
    EXPECT_EQ(again.status, 200u) << "approving twice changes nothing";
    EXPECT_EQ(again.json()["status"], "approved");
  }
  // Each decision is in the audit record once, as the person's.
  json approvals = read("/api/activity?type=audit&q=spec_approved&limit=10");
  ASSERT_EQ(approvals["data"].size(), 3u) << approvals.dump();
  // The audit list starts with the newest entry, so the spec approved last stands first.
  EXPECT_EQ(approvals["data"][0]["entityId"], specs[2]["id"]);

  // Approving the last spec leads to the task, which is created and run in the background. The
  // wait therefore covers both its appearance and its run's end.
  json tasks = until("/api/tasks?goalId=" + goal_id, [](const json& answer) {
    return answer["data"].size() == 1 && answer["data"][0]["status"] == "awaiting_review";
  });
  std::string task_id = tasks["data"][0]["id"];
  EXPECT_EQ(tasks["data"][0]["pipeline_role"], "implement");
  EXPECT_EQ(read("/api/goals/" + goal_id)["current_stage"], "review");
  json runs = read("/api/agents?taskId=" + task_id);
  ASSERT_EQ(runs["data"].size(), 1u);
  // The diff is taken straight from the runner of the server object in this process, not through
  // an HTTP request.
  auto diff = server_->runner().diff(runs["data"][0]["id"].get<std::string>());
  ASSERT_TRUE(diff) << diff.error().message;
  ASSERT_EQ(diff->files.size(), 1u);
  EXPECT_EQ(diff->files[0].path, "kestrune-demo-change.md");
  EXPECT_EQ(diff->files[0].change_type, "added");
  EXPECT_FALSE(fs::exists(folder_.path() / "project" / "kestrune-demo-change.md"))
      << "the task works in its own worktree";

  EXPECT_EQ(send(http::verb::patch, "/api/tasks/" + task_id, {{"status", "approved"}}).status, 200u);
  // Approving the task answers before the goal is known to have moved on, so the goal's end is
  // polled for.
  json done = until("/api/goals/" + goal_id, [](const json& goal) { return goal["status"] == "done"; });
  EXPECT_TRUE(done["current_stage"].is_null());
  EXPECT_EQ(done["progress_percent"], 100);
}

// Follows the run listing of one goal across the approval of its specs. The project has an
// industry template, so each checked template list shows how that setting is combined with the
// role's own template.
TEST_F(GoalPipelineApiTest, EveryRunOfAGoalIsListedWithWhereItStandsAndItsTemplates) {
  std::string project_id = project("fintech");
  std::string goal_id = goal(project_id, "Add a greeting");
  ASSERT_EQ(send(http::verb::post, "/api/goals/" + goal_id + "/start").status, 200u);
  json specs = specs_when(goal_id, pending_review);

  // The design documents' runs have no task: their titles are the documents'.
  json runs = read("/api/agents")["data"];
  // The listing is not filtered by goal. Three is the exact count because this server has run
  // nothing else and the implementation task does not exist before the specs are approved.
  ASSERT_EQ(runs.size(), 3u) << runs.dump();
  std::set<std::string> roles;
  for (const json& run : runs) {
    roles.insert(run["pipelineRole"].get<std::string>());
    EXPECT_TRUE(run["taskId"].is_null());
    EXPECT_EQ(run["status"], "completed");
    // A design document's run has the same id as the document, so the run is matched to its spec
    // by id, and the titles can then be compared.
    auto spec = std::ranges::find(specs, run["id"], [](const json& each) { return each["id"]; });
    ASSERT_NE(spec, specs.end());
    EXPECT_EQ(run["taskTitle"], (*spec)["title"]);
  }
  EXPECT_EQ(roles, (std::set<std::string>{"spec", "test_spec", "security_spec"}));
  std::string security_run = specs[2]["id"];
  // The whole array is compared, so an additional template or a different order fails too. The
  // role's template comes before the industry's, and there is no task brief because this run has
  // no task. nlohmann reads a braced list of name and value pairs as an object, which makes this
  // an array of two objects.
  EXPECT_EQ(read("/api/agent-runs/" + security_run + "/templates")["data"],
            (json{{{"id", "security-spec"},
                   {"label", "Security spec agent"},
                   {"category", "role"},
                   {"selectionSource", "pipeline role"}},
                  {{"id", "fintech"},
                   {"label", "Industry"},
                   {"category", "industry"},
                   {"selectionSource", "project setting"}}}));

  for (const json& spec : specs)
    ASSERT_EQ(send(http::verb::post, "/api/specs/" + spec["id"].get<std::string>() + "/approve").status,
              200u);
  json task = until("/api/tasks?goalId=" + goal_id, [](const json& answer) {
    return answer["data"].size() == 1 && answer["data"][0]["status"] == "awaiting_review";
  })["data"][0];
  // The task's finished run stands where its task is: waiting for a review, then approved.
  json task_run = read("/api/agents?taskId=" + task["id"].get<std::string>())["data"].at(0);
  EXPECT_EQ(task_run["status"], "awaiting_review");
  EXPECT_EQ(task_run["taskTitle"], task["title"]);
  EXPECT_EQ(task_run["pipelineRole"], "implement");
  json templates = read("/api/agent-runs/" + task_run["id"].get<std::string>() + "/templates")["data"];
  // The task's run has one template more than a spec's run: the role first, the brief made from
  // the task last.
  ASSERT_EQ(templates.size(), 3u) << templates.dump();
  EXPECT_EQ(templates[0]["id"], "implement");
  EXPECT_EQ(templates[2], (json{{"id", "task-brief"},
                                {"label", task["title"]},
                                {"category", "task"},
                                {"selectionSource", "task"}}));
  ASSERT_EQ(
      send(http::verb::patch, "/api/tasks/" + task["id"].get<std::string>(), {{"status", "approved"}}).status,
      200u);
  // Read without polling: the run must show its task's new status as soon as the approval has been
  // answered.
  EXPECT_EQ(read("/api/agents?taskId=" + task["id"].get<std::string>())["data"].at(0)["status"], "approved");

  // An id that is well formed but unknown gives 404. The next one decodes to "../", which is
  // refused with 400 as an id before it is a question of what exists.
  EXPECT_EQ(get("/api/agent-runs/run-none/templates", bearer()).status, 404u);
  EXPECT_EQ(get("/api/agent-runs/..%2F/templates", bearer()).status, 400u);
}

// Gives the spec stage to a script that makes its argument boundaries visible, then puts shell
// syntax in the goal's title. The stored document is the script's output, so it shows exactly how
// the command was called.
TEST_F(GoalPipelineApiTest, AStageGivenToACustomAgentRunsItWithThePromptAsOneArgument) {
  fs::path program = folder_.path() / "bin" / "echo-args";
  fs::create_directories(program.parent_path());
  // The quoted "$@" keeps each argument whole, so "--yes" is printed as "[--yes]" on its own line,
  // and an argument that had been split at its spaces would show up as several bracketed pieces.
  write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  fs::permissions(program, fs::perms::owner_all);
  HttpAnswer agent = send(http::verb::post, "/api/agents/custom",
                          {{"displayName", "Echo"},
                           {"command", program.string()},
                           {"argsTemplate", {"--message={{prompt}}", "--yes"}},
                           {"outputFormat", "text"}});
  ASSERT_EQ(agent.status, 201u) << agent.body;
  // A goal that names no profile works with the built-in one.
  const std::string profile_id(default_profile_id);
  // Only the spec stage of the profile is changed, so the other documents of the goal are not the
  // script's. That is why the spec is looked up by its role below.
  HttpAnswer changed =
      send(http::verb::patch, "/api/profiles/" + profile_id, {{"specAgent", agent.json()["id"]}});
  ASSERT_EQ(changed.status, 200u) << changed.body;

  fs::path witness = folder_.path() / "pwned";
  // If the prompt passed through a shell, the $( ) or the semicolon would run touch and create the
  // witness file, the backticks would be replaced by the output of id, and the quotes would
  // disappear.
  const std::string title =
      "Greet $(touch " + witness.string() + "); touch " + witness.string() + " `id` 'q' \"dq\"";
  std::string goal_id = goal(std::nullopt, title);
  ASSERT_EQ(send(http::verb::post, "/api/goals/" + goal_id + "/start").status, 200u);

  json specs = specs_when(goal_id, pending_review);
  auto spec = std::ranges::find(specs, json("spec"), [](const json& each) { return each["agent_role"]; });
  ASSERT_NE(spec, specs.end()) << specs.dump();
  // The agent printed each argument it got in brackets: the template's two, the prompt inside the first.
  std::string content = (*spec)["content"];
  // Together with the next check this pins both ends of the output: the prompt, line breaks and
  // all, sits between "[--message=" and the closing bracket, and "--yes" follows as a separate
  // argument.
  ASSERT_TRUE(content.starts_with("[--message=")) << content;
  ASSERT_TRUE(content.ends_with("]\n[--yes]\n")) << content;
  // The title must come through letter for letter. This also catches an expansion that leaves no
  // file behind, such as the backticks being replaced.
  EXPECT_NE(content.find(title), std::string::npos) << content;
  EXPECT_FALSE(fs::exists(witness));
}

TEST_F(GoalPipelineApiTest, ARejectedSpecIsWrittenAgainWithTheCommentOnTheNextStart) {
  std::string goal_id = goal(std::nullopt);  // no project: a scratch repository takes the work
  ASSERT_EQ(send(http::verb::post, "/api/goals/" + goal_id + "/start").status, 200u);
  json specs = specs_when(goal_id, pending_review);
  std::string spec_id = specs[0]["id"];

  // A comment of blanks counts as no comment. The refusal must leave the spec in review, since the
  // proper rejection that follows has to succeed and be the only one in the audit record.
  EXPECT_EQ(send(http::verb::post, "/api/specs/" + spec_id + "/reject", {{"comment", "  "}}).status, 400u);
  HttpAnswer rejected =
      send(http::verb::post, "/api/specs/" + spec_id + "/reject", {{"comment", "Say hello twice."}});
  ASSERT_EQ(rejected.status, 200u) << rejected.body;
  EXPECT_EQ(rejected.json()["status"], "rejected");
  json audited = read("/api/activity?type=audit&q=spec_rejected&limit=10");
  ASSERT_EQ(audited["data"].size(), 1u) << audited.dump();
  // The audit text is built from the spec's title, the old and new status, and the comment.
  EXPECT_EQ(audited["data"][0]["content"], "Specification: pending_review → rejected — Say hello twice.");

  ASSERT_EQ(send(http::verb::post, "/api/goals/" + goal_id + "/start").status, 200u);
  // The other two specs are still in review from before, so this wait really lasts until the
  // rejected one has been written again. It keeps its id and the comment, so the rewrite replaces
  // the document in place and adds no fourth spec.
  specs = specs_when(goal_id, pending_review);
  EXPECT_EQ(specs[0]["id"], spec_id);
  EXPECT_EQ(specs[0]["feedback"], "Say hello twice.");
  EXPECT_TRUE(specs[0]["content"].get<std::string>().starts_with("# Specification: Add a greeting\n"));

  // A failed spec (the demo agent fails its role when asked) fails the goal at once: the written
  // spec stays, the failed one keeps none of the run's output, and the next role never runs.
  std::string failing = goal(std::nullopt, "Break it demo:fail:test_spec");
  ASSERT_EQ(send(http::verb::post, "/api/goals/" + failing + "/start").status, 200u);
  until("/api/goals/" + failing, [](const json& answer) { return answer["status"] == "failed"; });
  json failed = read("/api/specs?goalId=" + failing)["data"];
  ASSERT_EQ(failed.size(), 2u) << failed.dump();
  EXPECT_EQ(failed[0]["status"], "pending_review");
  EXPECT_EQ(failed[1]["status"], "failed");
  EXPECT_EQ(failed[1]["content"], "");
  // The end message says what the agent said, then how it ended.
  json transcript = read("/api/agents/" + failed[1]["id"].get<std::string>() + "/transcript?limit=1");
  EXPECT_TRUE(transcript["data"][0]["content"].get<std::string>().ends_with(
      "The request asked the demo agent to fail.\n(The agent exited with status 1.)"))
      << transcript.dump();
}

// The goal page shows why a spec or the task failed: the agent's own words from the run's end,
// which a failed spec no longer carries as its document.
TEST_F(GoalPipelineApiTest, AFailedSpecAndAFailedTaskSayWhyTheirRunFailed) {
  // Compared with ends_with below, because the run's end message may have other text before these
  // two lines.
  const std::string demo_failure =
      "The request asked the demo agent to fail.\n(The agent exited with status 1.)";
  std::string failing_spec = goal(std::nullopt, "Break it demo:fail:spec");
  ASSERT_EQ(send(http::verb::post, "/api/goals/" + failing_spec + "/start").status, 200u);
  until("/api/goals/" + failing_spec, [](const json& answer) { return answer["status"] == "failed"; });
  json spec = read("/api/specs?goalId=" + failing_spec)["data"][0];
  EXPECT_EQ(spec["status"], "failed");
  ASSERT_TRUE(spec["run_error"].is_string()) << spec.dump();
  EXPECT_TRUE(spec["run_error"].get<std::string>().ends_with(demo_failure)) << spec.dump();

  std::string failing_task = goal(std::nullopt, "Break it demo:fail:implement");
  ASSERT_EQ(send(http::verb::post, "/api/goals/" + failing_task + "/start").status, 200u);
  // The specs of this goal succeed, since its marker names only the implement role. Their
  // run_error must be null, and approving them brings on the task that fails.
  for (const json& written : specs_when(failing_task, pending_review)) {
    EXPECT_TRUE(written["run_error"].is_null()) << written.dump();
    ASSERT_EQ(send(http::verb::post, "/api/specs/" + written["id"].get<std::string>() + "/approve").status,
              200u);
  }
  until("/api/goals/" + failing_task, [](const json& answer) { return answer["status"] == "failed"; });
  json task = read("/api/tasks?goalId=" + failing_task)["data"][0];
  EXPECT_EQ(task["status"], "failed");
  ASSERT_TRUE(task["run_error"].is_string()) << task.dump();
  EXPECT_TRUE(task["run_error"].get<std::string>().ends_with(demo_failure)) << task.dump();
  // The single task and the task list must report the same reason.
  EXPECT_EQ(read("/api/tasks/" + task["id"].get<std::string>())["run_error"], task["run_error"]);

  // The task is the demo agent's, and its card's Retry names the agent of its record.
  const std::string task_id = task["id"];
  EXPECT_EQ(task["assigned_adapter"], "demo");
  HttpAnswer retried = send(http::verb::post, "/api/tasks/" + task_id + "/reassign", {{"adapter", "demo"}});
  ASSERT_EQ(retried.status, 200u) << retried.body;
  // The first run already left the task failed, so the wait for a second run comes first;
  // otherwise the old status could satisfy the next wait at once. The test then ends with the
  // retry finished and not still at work.
  until("/api/agents?taskId=" + task_id, [](const json& answer) { return answer["data"].size() == 2; });
  until("/api/tasks/" + task_id, [](const json& answer) { return answer["status"] == "failed"; });
}

TEST_F(GoalPipelineApiTest, TransitionsARealServerRefusesAreRefused) {
  std::string project_id = project();
  std::string pending = goal(project_id, "Still pending");
  std::string busy = goal(project_id, "Busy goal");
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "100", 1);  // the first spec takes a while to write
  ASSERT_EQ(send(http::verb::post, "/api/goals/" + busy + "/start").status, 200u);
  std::string draft = until("/api/specs?goalId=" + busy,
                            [](const json& answer) { return !answer["data"].empty(); })["data"][0]["id"];

  HttpAnswer task = send(http::verb::post, "/api/tasks", {{"title", "By hand"}});
  std::string task_id = task.json()["id"];
  // The task is set to running by hand, with no agent started for it. That status alone must be
  // enough for the reassign case to be refused.
  ASSERT_EQ(send(http::verb::patch, "/api/tasks/" + task_id, {{"status", "running"}}).status, 200u);

  fs::create_directories(folder_.path() / "plain");
  std::string plain_project = send(http::verb::post, "/api/projects",
                                   {{"name", "plain"}, {"directory", (folder_.path() / "plain").string()}})
                                  .json()["id"];
  // The goal can be created for a folder that is no repository; the refusal comes only when it is
  // started.
  std::string not_a_repository = goal(plain_project, "No repository");

  struct Case {
    const char* name;
    http::verb method;
    std::string target;
    json body;
    unsigned status;
    std::string code;
  };
  // The cases share one server and the same few objects, which works because a refused request
  // changes nothing. The goal whose deletion is refused, for example, is still there for the
  // resume case after it. A new case that succeeds could upset those below it.
  const Case cases[] = {
      {"start while running", http::verb::post, "/api/goals/" + busy + "/start", {}, 409, "GOAL_RUNNING"},
      {"approve a draft", http::verb::post, "/api/specs/" + draft + "/approve", {}, 409, "SPEC_NOT_READY"},
      {"revise a draft",
       http::verb::post,
       "/api/specs/" + draft + "/revise",
       {{"comment", "x"}},
       409,
       "GOAL_RUNNING"},
      {"reassign a running task",
       http::verb::post,
       "/api/tasks/" + task_id + "/reassign",
       {{"adapter", "claude"}},
       409,
       "TASK_ACTIVE"},
      {"reassign to an unknown adapter",
       http::verb::post,
       "/api/tasks/" + task_id + "/reassign",
       {{"adapter", "nobody"}},
       400,
       "UNKNOWN_ADAPTER"},
      {"delete an active goal", http::verb::delete_, "/api/goals/" + pending, {}, 409, "GOAL_ACTIVE"},
      {"resume a goal that is not paused",
       http::verb::post,
       "/api/goals/" + pending + "/resume",
       {},
       409,
       "GOAL_NOT_PAUSED"},
      {"start on a folder that is no repository",
       http::verb::post,
       "/api/goals/" + not_a_repository + "/start",
       {},
       409,
       "NOT_A_REPOSITORY"},
  };
  for (const Case& test : cases) {
    HttpAnswer answer = send(test.method, test.target, test.body);
    EXPECT_EQ(answer.status, test.status) << test.name << ": " << answer.body;
    // Several cases answer 409, so the code is what tells the reasons apart.
    EXPECT_EQ(answer.json()["code"], test.code) << test.name;
    EXPECT_FALSE(answer.json()["error"].get<std::string>().empty()) << test.name;
  }

  // Cancelling stops the goal's run and removes its worktree; a cancelled goal starts no more.
  HttpAnswer cancelled = send(http::verb::post, "/api/goals/" + busy + "/cancel", {{"cleanFiles", true}});
  ASSERT_EQ(cancelled.status, 200u) << cancelled.body;
  EXPECT_EQ(cancelled.json()["status"], "cancelled");
  // A run's worktree folder is named after the run, and a spec's run has the spec's id, so the
  // draft's id leads to the folder.
  EXPECT_FALSE(fs::exists(data_folder() / "worktrees" / draft));
  EXPECT_EQ(send(http::verb::post, "/api/goals/" + busy + "/start").json()["code"], "GOAL_FINISHED");
  // Deleting a goal that was still pending was refused above; once cancelled, the goal can be
  // deleted and is gone.
  EXPECT_EQ(send(http::verb::delete_, "/api/goals/" + busy).status, 200u);
  EXPECT_EQ(get("/api/goals/" + busy, bearer()).status, 404u);
}

// The goal's page names the checkouts its runs still hold on disk, each once, with their size.
TEST_F(GoalPipelineApiTest, AGoalNamesTheCheckoutsItStillHoldsWithTheirSize) {
  start({}, {}, without_pings());
  std::string goal_id = goal(std::nullopt);
  EXPECT_EQ(read("/api/goals/" + goal_id)["checkouts"], json::array());

  const fs::path kept = data_folder() / "worktrees" / "run-kept";
  // The sizes are chosen to add up to 1000 + 24 = 1024 bytes, and the second file lies in a
  // subfolder so that a count of the top level alone would give only 1000.
  write_file(kept / "a.txt", std::string(1000, 'a'));
  write_file(kept / "src" / "b.txt", std::string(24, 'b'));
  // The link leads out of the checkout. If the size count followed it, the programs in that folder
  // would be added and the total would no longer be 1024.
  fs::create_symlink("/usr/bin", kept / "elsewhere");
  auto run_sql = [&](const std::string& id, const fs::path& worktree) {
    return "INSERT INTO agent_runs (id, owner_kind, owner_id, goal_id, adapter, pipeline_role, status,"
           " repository, worktree, base_commit, started_at) VALUES ('" +
           id + "', 'task', 't', '" + goal_id + "', 'claude', 'implement', 'failed', '/nowhere', '" +
           worktree.string() + "', 'abc', 't');";
  };
  // Three runs lead to one expected entry: two share a checkout, which is listed once, and the
  // folder of the third was never made, so there is nothing on disk to name.
  insert(run_sql("run-kept", kept) + run_sql("run-shared", kept) +
         run_sql("run-gone", data_folder() / "worktrees" / "run-gone"));

  json checkouts = read("/api/goals/" + goal_id)["checkouts"];
  ASSERT_EQ(checkouts.size(), 1u) << checkouts;
  EXPECT_EQ(checkouts[0]["path"], kept.string());
  EXPECT_EQ(checkouts[0]["bytes"], 1024);
}

// The server killed at three moments of a goal's work: after a restart every goal reads failed,
// and Start goes on where the work broke off.
TEST_F(GoalPipelineApiTest, AGoalCutShortByACrashFailsAtTheNextStartAndCanStartAgain) {
  std::string project_id = project();
  fs::path repository = folder_.path() / "project";
  struct Case {
    const char* moment;
    std::string goal_id;
    std::string owner;  // the design document or task that was at work
  };
  // The SQL and the restart below refer to these entries by index, so their order must not change.
  // Only the second goal belongs to the project, because its case needs a real repository in which
  // to leave a branch behind.
  std::vector<Case> cases = {
      {"a spec's run was under way", goal(std::nullopt), "spec-left"},
      {"git had made a spec's worktree and branch, its run was not stored", goal(project_id),
       "spec-unstored"},
      {"a task's run was under way", goal(std::nullopt), "task-left"},
      {"a version before runs had owners left a task's run under way", goal(std::nullopt), "task-old"}};
  auto spec_sql = [](const std::string& id, const std::string& goal_id, const std::string& role,
                     const std::string& status) {
    return "INSERT INTO specs (id, goal_id, title, agent_role, status, created_at, updated_at) VALUES ('" +
           id + "', '" + goal_id + "', 'Specification', '" + role + "', '" + status + "', 't', 't');";
  };
  // The run takes its owner's id as its own, and task_id is filled only for a task's run, as a
  // design document's run has no task.
  auto run_sql = [](const std::string& id, const std::string& kind, const std::string& goal_id) {
    return "INSERT INTO agent_runs (id, owner_kind, owner_id, goal_id, task_id, adapter, pipeline_role, "
           "status,"
           " started_at) VALUES ('" +
           id + "', '" + kind + "', '" + id + "', '" + goal_id + "', " +
           (kind == "task" ? "'" + id + "'" : "NULL") + ", 'claude', 'spec', 'running', 't');";
  };
  // Writes the state each moment would leave behind. The first goal has a draft and a running run;
  // the second has a draft but no run; the third has its specs approved and both task and run
  // running. The fourth goal's run is stored without owner or goal columns, so it can be traced to
  // the goal only through its task.
  insert("UPDATE goals SET status = 'decomposing', current_stage = 'spec' WHERE id IN ('" + cases[0].goal_id +
         "', '" + cases[1].goal_id +
         "');"
         "UPDATE goals SET status = 'running', current_stage = 'implement' WHERE id = '" +
         cases[2].goal_id + "';" + spec_sql("spec-left", cases[0].goal_id, "spec", "draft") +
         run_sql("spec-left", "spec", cases[0].goal_id) +
         spec_sql("spec-unstored", cases[1].goal_id, "spec", "draft") +
         spec_sql("spec-a", cases[2].goal_id, "spec", "approved") +
         spec_sql("spec-b", cases[2].goal_id, "test_spec", "approved") +
         spec_sql("spec-c", cases[2].goal_id, "security_spec", "approved") +
         "INSERT INTO tasks (id, goal_id, title, description, status, pipeline_role, assigned_adapter, "
         "hitl_tier,"
         " created_at, updated_at) VALUES ('task-left', '" +
         cases[2].goal_id + "', 'Implement', 'd', 'running', 'implement', 'claude', 'block', 't', 't');" +
         run_sql("task-left", "task", cases[2].goal_id) + "UPDATE goals SET status = 'running' WHERE id = '" +
         cases[3].goal_id +
         "';"
         "INSERT INTO tasks (id, goal_id, title, description, status, pipeline_role, assigned_adapter, "
         "hitl_tier, created_at, updated_at) VALUES ('task-old', '" +
         cases[3].goal_id +
         "', 'Implement', 'd', 'running', 'implement', 'claude', 'block', 't', 't');"
         "INSERT INTO agent_runs (id, task_id, adapter, pipeline_role, status, started_at)"
         " VALUES ('run-old', 'task-old', 'claude', 'implement', 'running', 't');");
  std::string git = "git -C '" + repository.string() + "' ";
  // Makes the worktree and branch for real. git refuses to create a branch that already exists, so
  // the later start of this goal works only if the server can take up the one left here.
  ASSERT_EQ(std::system((git + "worktree add -q -b kestrune/spec-unstored '" +
                         (data_folder() / "worktrees" / "spec-unstored").string() + "' HEAD")
                            .c_str()),
            0);

  // The old server is destroyed before the new one starts on the same data. The rows written above
  // are picked up during that start, which is why the statuses below are read without polling.
  server_.reset();
  start({}, {}, without_pings());
  for (const Case& each : cases) {
    SCOPED_TRACE(each.moment);
    EXPECT_EQ(read("/api/goals/" + each.goal_id)["status"], "failed");
    // The prefix of the owner's id decides which address it is read from.
    std::string owner = each.owner.starts_with("task") ? "/api/tasks/" : "/api/specs/";
    EXPECT_EQ(read(owner + each.owner)["status"], "failed");
  }
  // One run that knows its owner and one that does not: both must get the closing message as the
  // last entry of their transcript.
  for (const char* run : {"spec-left", "run-old"}) {
    json transcript = read("/api/agents/" + std::string(run) + "/transcript?limit=5");
    EXPECT_EQ(transcript["data"].back()["content"], "The server stopped while this run was under way.")
        << run;
  }
  // The reason stands in the record of each goal and task that failed so.
  json audit = read("/api/activity?type=audit&q=task-old&limit=5");
  ASSERT_FALSE(audit["data"].empty()) << audit;
  EXPECT_NE(audit["data"][0]["content"].get<std::string>().find("The server stopped"), std::string::npos)
      << audit;
  // The runs marked as running belonged to the old server, so they must not take up places in the
  // new server's pool.
  EXPECT_EQ(read("/api/pool/status")["active"], 0);

  // The design document is written again, in a worktree on the branch the cut-short start left.
  HttpAnswer started = send(http::verb::post, "/api/goals/" + cases[1].goal_id + "/start");
  ASSERT_EQ(started.status, 200u) << started.body;
  // The wait is on the same spec id as before the restart, so the draft that was cut short is
  // itself written and not replaced by another spec.
  until("/api/specs/spec-unstored", [](const json& spec) { return spec["status"] == "pending_review"; });
  EXPECT_TRUE(fs::exists(data_folder() / "worktrees" / "spec-unstored"));
}

}  // namespace
}  // namespace kestrune::sidecar::testing
