// Projects, goals and tasks: created, listed with their totals, read, and moved between states,
// all kept in the database; goals also arrive with images in either attachment form.
#include <gtest/gtest.h>

#include "sidecar/store/database.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

// Each test talks over HTTP to the server that SetUp starts, so routing, validation and storage
// are exercised together. The helpers check the answer's status and hand back its parsed JSON,
// which lets a test feed the id from one call into the next. Only stored_images goes round the
// API, to look at bytes that the answers do not carry.
class PipelineApiTest : public ServerTest {
 protected:
  void SetUp() override { start(); }

  // The status check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value. After a wrong status the body is still parsed and returned, so the test goes
  // on and the failure message shows both request and answer.
  json post(std::string_view target, const json& body, unsigned expected = 201) {
    HttpAnswer answer = send_json(port(), http::verb::post, target, body);
    EXPECT_EQ(answer.status, expected) << target << " " << body.dump() << ": " << answer.body;
    return answer.json();
  }
  // Passing the expected status lets a test read the body of a refusal too, as in
  // read("/api/projects/project-missing", 404)["code"].
  json read(std::string_view target, unsigned expected = 200) {
    HttpAnswer answer = get(target, bearer());
    EXPECT_EQ(answer.status, expected) << target << ": " << answer.body;
    return answer.json();
  }
  // A project on a folder of its own, which must exist.
  fs::path project_folder(const std::string& name) {
    fs::path folder = folder_.path() / "srv" / name;
    // create_directories accepts a folder that is already there, so a test may call this again
    // with the same name just to get the path for a comparison.
    fs::create_directories(folder);
    return folder;
  }
  std::string project(std::string name) {
    // The id converts from JSON to std::string on return. If the creation was refused and the
    // answer has no id, that conversion throws and ends the test here rather than passing on an
    // empty id.
    return post("/api/projects", {{"name", name}, {"directory", project_folder(name).string()}})["id"];
  }
  // The ids keep the order of the answer, so comparing them with a vector checks the sorting as
  // well as the contents. The list is const, so "data" must be present in it.
  std::vector<std::string> ids(const json& list) {
    std::vector<std::string> found;
    for (const json& record : list["data"]) found.push_back(record["id"]);
    return found;
  }
  // Reads a goal's images straight from the server's database file, through a connection of its
  // own, while the server is running. Each pair is the media type and the raw bytes, in the order
  // of position; std::string holds the bytes because it can contain zeros.
  std::vector<std::pair<std::string, std::string>> stored_images(const std::string& goal) {
    auto database = Database::open(data_folder() / database_file_name);
    EXPECT_TRUE(database) << database.error();
    return (*database)->with_connection([&](Connection& connection) {
      std::vector<std::pair<std::string, std::string>> images;
      auto statement = connection.prepare(
          "SELECT media_type, bytes FROM goal_images WHERE goal_id = ?1 ORDER BY position");
      // A statement that cannot be prepared gives an empty list, which then fails the comparison
      // with the images the caller expects.
      if (!statement) return images;
      // The goal's id fills ?1. In the loop value_or(false) treats a failed step like the end of
      // the rows, so a read that breaks off shows up as missing images.
      statement->bind(goal);
      while (statement->step().value_or(false)) images.emplace_back(statement->text(0), statement->blob(1));
      return images;
    });
  }
};

TEST_F(PipelineApiTest, ProjectsAreListedNewestFirstWithTheirTotal) {
  std::string first = project("alpha");
  std::string second = project("beta");
  // Without a name the project takes that of its last folder. The trailing slash is there on
  // purpose: ".../gamma/" must give "gamma" and not the empty text after the slash.
  json named_by_folder = post("/api/projects", {{"directory", project_folder("gamma").string() + "/"}});
  EXPECT_EQ(named_by_folder["name"], "gamma");
  EXPECT_TRUE(named_by_folder["remote_host_id"].is_null());
  EXPECT_TRUE(named_by_folder["industry_template"].is_null());

  json all = read("/api/projects");
  // Created as alpha, beta, gamma, so newest first is gamma, beta, alpha.
  EXPECT_EQ(ids(all), (std::vector<std::string>{named_by_folder["id"], second, first}));
  EXPECT_EQ(all["total"], 3);
  // The limit cuts the page and not the count: one record comes back while the total still says
  // three, which is what a client needs to page.
  json limited = read("/api/projects?limit=1");
  EXPECT_EQ(limited["data"].size(), 1u);
  EXPECT_EQ(limited["total"], 3);

  json one = read("/api/projects/" + first);
  EXPECT_EQ(one["name"], "alpha");
  EXPECT_EQ(one["directory"], project_folder("alpha").string());
  // A well-formed id that matches nothing is a 404; ids of a bad shape are a 400, as the next test
  // checks.
  EXPECT_EQ(read("/api/projects/project-missing", 404)["code"], "NOT_FOUND");
}

// Every request here must end in a 400, and the totals at the end show that none of them left a
// record behind.
TEST_F(PipelineApiTest, MalformedCreationsAndAddressesAreRefused) {
  struct Case {
    const char* target;
    json body;
  };
  // An unknown id inside a body is a 400, unlike an unknown id in the address, which is a 404. A
  // goal needs no more than a title, so in the goal rows that have one, the second field alone is
  // the reason for the refusal. The title of three blanks counts as missing.
  const Case posts[] = {
      {"/api/projects", {{"name", "no folder"}}},
      {"/api/projects", {{"name", "relative"}, {"directory", "src/app"}}},
      {"/api/projects", {{"name", 7}, {"directory", "/srv/x"}}},
      {"/api/projects", {{"directory", "/srv/x"}, {"remote_host_id", "host-unknown"}}},
      {"/api/goals", {{"title", "   "}}},
      {"/api/goals", {{"title", "Goal"}, {"projectId", "project-unknown"}}},
      {"/api/goals", {{"title", "Goal"}, {"projectId", "../etc"}}},
      {"/api/goals", {{"title", "Goal"}, {"pipelineProfileId", "profile-unknown"}}},
      {"/api/goals", {{"title", "Goal"}, {"optimizationStrategy", "fastest"}}},
      {"/api/goals", {{"title", "Goal"}, {"autoModel", "yes"}}},
      {"/api/tasks", {{"description", "no title"}}},
      {"/api/tasks", {{"title", "Task"}, {"goalId", "goal-unknown"}}},
      {"/api/tasks", {{"title", "Task"}, {"hitlTier", "sometimes"}}},
      {"/api/tasks", {{"title", "Task"}, {"pipelineRole", "deploy"}}},
      {"/api/tasks", {{"title", "Task"}, {"dependsOn", {"task-1", "../task-2"}}}},
  };
  for (const Case& test : posts) {
    // All rows fail on the same source line, so the trace is what tells which request was accepted
    // by mistake.
    SCOPED_TRACE(std::string(test.target) + " " + test.body.dump());
    EXPECT_EQ(send_json(port(), http::verb::post, test.target, test.body).status, 400);
  }
  // The escapes test ids after decoding: %20 is a blank, %2F a slash, %00 a zero byte and
  // %2e%2e%2fx becomes "../x". Limits of 0 and 501 fall outside the range, "ten" is no number, and
  // the security summary is refused because it names no project.
  const char* reads[] = {
      "/api/goals/bad%20id",    "/api/goals/.hidden",         "/api/tasks/a%2Fb",
      "/api/projects/x%00",     "/api/goals?limit=0",         "/api/goals?limit=501",
      "/api/goals?limit=ten",   "/api/goals?status=sleeping", "/api/tasks?goalId=%2e%2e%2fx",
      "/api/tasks?status=busy", "/api/security/summary",
  };
  for (const char* target : reads) {
    SCOPED_TRACE(target);
    EXPECT_EQ(get(target, bearer()).status, 400);
  }
  // Validation has to finish before anything is written; a row stored ahead of a late check would
  // show up in these totals.
  EXPECT_EQ(read("/api/goals")["total"], 0);
  EXPECT_EQ(read("/api/projects")["total"], 0);
  EXPECT_EQ(read("/api/tasks")["total"], 0);
}

TEST_F(PipelineApiTest, AGoalStartsPendingWithTheComposersFields) {
  std::string project_id = project("shop");
  // The request uses camelCase names and the answer snake_case. Blank text is treated as absent:
  // the title is trimmed from "  Add a cart  " to "Add a cart", and the target branch " " falls
  // back to "main".
  json goal = post("/api/goals", {{"title", "  Add a cart  "},
                                  {"description", ""},
                                  {"pipelineProfileId", "profile-default"},
                                  {"targetBranch", " "},
                                  {"optimizationStrategy", "quality"},
                                  {"autoModel", true},
                                  {"projectId", project_id},
                                  {"sandbox", true}});
  EXPECT_TRUE(goal["id"].get<std::string>().starts_with("goal-"));
  EXPECT_EQ(goal["title"], "Add a cart");
  EXPECT_EQ(goal["description"], "Add a cart");  // the title stands in for missing details
  EXPECT_EQ(goal["status"], "pending");
  EXPECT_TRUE(goal["current_stage"].is_null());
  // An isolated goal gets a workspace of its own.
  EXPECT_TRUE(goal["sandbox_id"].get<std::string>().starts_with("sandbox-"));
  json sandboxes = read("/api/sandboxes");
  // Fatal, because the next line reads element 0 and means nothing if the list is empty.
  ASSERT_EQ(sandboxes["data"].size(), 1u);
  EXPECT_EQ(sandboxes["data"][0]["id"], goal["sandbox_id"]);
  EXPECT_EQ(goal["project_id"], project_id);
  EXPECT_EQ(goal["progress_percent"], 0);
  EXPECT_EQ(goal["target_branch"], "main");
  EXPECT_EQ(goal["optimization_strategy"], "quality");
  EXPECT_EQ(goal["auto_model"], true);
  // 24 characters is the length of a UTC time with milliseconds, such as 2025-01-01T00:00:00.000Z.
  EXPECT_EQ(goal["created_at"].get<std::string>().size(), 24u);
  // The goal's own answer adds the checkouts it holds on disk: none yet.
  json read_back = read("/api/goals/" + goal["id"].get<std::string>());
  EXPECT_EQ(read_back["checkouts"], json::array());
  // With the one extra field removed, the whole record is compared, so a field that creation and
  // reading report differently fails here without being listed by name.
  read_back.erase("checkouts");
  EXPECT_EQ(read_back, goal);

  // The title alone is enough. This goal shows the defaults: no sandbox unless asked for, the
  // default profile, the "auto" strategy and no project.
  json minimal = post("/api/goals", {{"title", "Fix login"}});
  EXPECT_TRUE(minimal["sandbox_id"].is_null());
  EXPECT_EQ(minimal["pipeline_profile_id"], "profile-default");
  EXPECT_EQ(minimal["optimization_strategy"], "auto");
  EXPECT_TRUE(minimal["project_id"].is_null());
}

TEST_F(PipelineApiTest, GoalsAreFilteredWithTotalsOfEveryMatch) {
  std::string shop = project("shop");
  std::string blog = project("blog");
  std::vector<std::string> shop_goals;
  for (int index = 0; index < 3; ++index) {
    shop_goals.push_back(
        post("/api/goals", {{"title", "Shop " + std::to_string(index)}, {"projectId", shop}})["id"]);
  }
  std::string blog_goal =
      post("/api/goals", {{"title", "Blog"}, {"projectId", blog}, {"paperId", "paper-9"}})["id"];
  // The answer is not checked here; the status=done filter and the progress of 100 further down
  // fail if the change did not take.
  send_json(port(), http::verb::patch, "/api/goals/" + shop_goals[0], {{"status", "done"}});

  json shop_page = read("/api/goals?projectId=" + shop + "&limit=2");
  // Three goals match and the limit is 2, so the page holds the newest two, "Shop 2" and "Shop 1",
  // while the total stays at 3.
  EXPECT_EQ(ids(shop_page), (std::vector<std::string>{shop_goals[2], shop_goals[1]}));
  EXPECT_EQ(shop_page["total"], 3);
  EXPECT_EQ(ids(read("/api/goals?status=done")), std::vector<std::string>{shop_goals[0]});
  EXPECT_EQ(ids(read("/api/goals?paperId=paper-9")), std::vector<std::string>{blog_goal});
  // Filters narrow each other. The one finished goal belongs to the shop, so asking for finished
  // goals of the blog finds nothing.
  EXPECT_EQ(read("/api/goals?status=done&projectId=" + blog)["total"], 0);
  // Without a filter the finished goal is counted too: three for the shop and one for the blog.
  EXPECT_EQ(read("/api/goals")["total"], 4);
  // A finished goal reads as complete; the others keep the progress they had.
  EXPECT_EQ(read("/api/goals/" + shop_goals[0])["progress_percent"], 100);
  EXPECT_EQ(read("/api/goals/" + shop_goals[1])["progress_percent"], 0);
}

// The list is written as text rather than built as JSON: each record must still read as the goal's
// own answer, in the text nlohmann itself would write, escapes and all.
TEST_F(PipelineApiTest, ListedGoalsAreTheGoalsOwnAnswersInTheSameText) {
  std::string shop = project("shop");
  post("/api/goals", {{"title", "Say \"hi\" to C:\\shop \u2014 caf\u00e9 \U0001F680"},
                      {"description", "Line one\nline\ttwo \u0001 end"},
                      {"projectId", shop},
                      {"sandbox", true},
                      {"autoModel", true}});
  // A second goal with hardly any fields set brings nulls and a separator between records into the
  // text.
  post("/api/goals", {{"title", "Fix login"}});

  HttpAnswer list = get("/api/goals", bearer());
  ASSERT_EQ(list.status, 200) << list.body;
  json parsed = json::parse(list.body);
  // Parsing and dumping gives nlohmann's own form: no spaces, and keys in alphabetical order
  // because its objects are sorted maps. The comparison is by bytes, so the hand-written text must
  // keep that key order too; a new field written out of order fails here.
  EXPECT_EQ(list.body, parsed.dump());
  ASSERT_EQ(parsed["data"].size(), 2u);
  EXPECT_EQ(parsed["total"], 2);
  for (const json& listed : parsed["data"]) {
    json own = read("/api/goals/" + listed["id"].get<std::string>());
    own.erase("checkouts");
    // Compares values field by field, which catches a list record that is well-formed but differs
    // from the single goal, for instance by a missing field.
    EXPECT_EQ(listed, own);
  }
}

TEST_F(PipelineApiTest, GoalStatusChangesAndThePauseOfTheNetworkPause) {
  std::string goal = post("/api/goals", {{"title", "Refactor"}})["id"];
  std::string path = "/api/goals/" + goal;

  HttpAnswer running = send_json(port(), http::verb::patch, path, {{"status", "running"}});
  ASSERT_EQ(running.status, 200);
  EXPECT_EQ(running.json()["status"], "running");
  // An unknown status and a body without any status are both refused, and the goal goes on from
  // "running" to the pause below.
  EXPECT_EQ(send_json(port(), http::verb::patch, path, {{"status", "sleeping"}}).status, 400);
  EXPECT_EQ(send_json(port(), http::verb::patch, path, json::object()).status, 400);

  // The network pause names its reason; a pause by the user sends no body at all.
  HttpAnswer paused = send_json(port(), http::verb::post, path + "/pause", {{"reason", "network"}});
  ASSERT_EQ(paused.status, 200);
  EXPECT_EQ(paused.json()["status"], "paused");
  // Pausing a paused goal succeeds and changes nothing, so the user's pause and the network's may
  // arrive in either order or twice.
  HttpAnswer again = send_request(port(), http::verb::post, path + "/pause", bearer());
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json()["status"], "paused");

  send_json(port(), http::verb::patch, path, {{"status", "cancelled"}});
  // A cancelled goal is finished. Pausing it would bring it back into play, so the answer is a
  // conflict, and the read that follows checks that the status is still "cancelled".
  HttpAnswer finished = send_request(port(), http::verb::post, path + "/pause", bearer());
  EXPECT_EQ(finished.status, 409);
  EXPECT_EQ(finished.json()["code"], "GOAL_FINISHED");
  EXPECT_EQ(read(path)["status"], "cancelled");

  EXPECT_EQ(send_json(port(), http::verb::patch, "/api/goals/goal-missing", {{"status", "done"}}).status,
            404);
  EXPECT_EQ(send_request(port(), http::verb::post, "/api/goals/goal-missing/pause", bearer()).status, 404);
}

TEST_F(PipelineApiTest, TasksKeepTheirFieldsAndAreMarkedAssignedWhenTheyFirstRun) {
  std::string goal = post("/api/goals", {{"title", "Checkout"}})["id"];
  // Only the goal and the title are given, so the checks below pin the default of each remaining
  // field. Empty dependencies are null, not an empty list.
  json defaults = post("/api/tasks", {{"goalId", goal}, {"title", "Write the tests"}});
  EXPECT_EQ(defaults["status"], "pending");
  EXPECT_EQ(defaults["pipeline_role"], "implement");
  // With no agent CLI installed, work goes to the demo agent.
  EXPECT_EQ(defaults["assigned_adapter"], "demo");
  EXPECT_EQ(defaults["hitl_tier"], "block");
  EXPECT_TRUE(defaults["depends_on"].is_null());
  EXPECT_TRUE(defaults["verify_json"].is_null());
  EXPECT_TRUE(defaults["assigned_at"].is_null());
  EXPECT_EQ(defaults["tokens_in"], 0);

  std::string first = defaults["id"];
  // The same fields arrive in snake_case here and in camelCase above; the route takes both
  // spellings.
  json chosen = post("/api/tasks", {{"goal_id", goal},
                                    {"title", "Build it"},
                                    {"pipeline_role", "frontend"},
                                    {"assigned_adapter", "cloud:gpt"},
                                    {"hitl_tier", "notify"},
                                    {"depends_on", {first}}});
  EXPECT_EQ(chosen["pipeline_role"], "frontend");
  EXPECT_EQ(chosen["assigned_adapter"], "cloud:gpt");
  EXPECT_EQ(chosen["hitl_tier"], "notify");
  // depends_on comes back as a string that contains JSON text, so it has to be parsed before it
  // can be compared with a list of one id.
  EXPECT_EQ(json::parse(chosen["depends_on"].get<std::string>()), json({first}));

  std::string path = "/api/tasks/" + first;
  // The first move to "running" sets assigned_at. It is compared again after the next change,
  // which must leave it alone: it marks the first run and not the latest change.
  json running = send_json(port(), http::verb::patch, path, {{"status", "running"}}).json();
  ASSERT_TRUE(running["assigned_at"].is_string());
  json review = send_json(port(), http::verb::patch, path, {{"status", "awaiting_review"}}).json();
  EXPECT_EQ(review["assigned_at"], running["assigned_at"]);
  // The times are compared as text, which works because their fixed-width form sorts by time. "At
  // least" is needed because both changes can fall within the same millisecond.
  EXPECT_GE(review["updated_at"].get<std::string>(), running["updated_at"].get<std::string>());

  EXPECT_EQ(ids(read("/api/tasks?status=awaiting_review&limit=10")), std::vector<std::string>{first});
  json of_goal = read("/api/tasks?goalId=" + goal);
  EXPECT_EQ(of_goal["total"], 2);
  EXPECT_EQ(read("/api/tasks/" + first)["status"], "awaiting_review");
  EXPECT_EQ(read("/api/tasks/task-missing", 404)["code"], "NOT_FOUND");
  EXPECT_EQ(send_json(port(), http::verb::patch, path, {{"status", "asleep"}}).status, 400);
}

TEST_F(PipelineApiTest, ASecuritySummaryIsAnsweredForKnownProjectsOnly) {
  std::string shop = project("shop");
  // A project without findings passes with zero counts and an empty task list; the fields are all
  // there, so a client need not handle missing ones.
  EXPECT_EQ(read("/api/security/summary?projectId=" + shop), (json{{"gate", "pass"},
                                                                   {"critical", 0},
                                                                   {"high", 0},
                                                                   {"medium", 0},
                                                                   {"low", 0},
                                                                   {"tasks", json::array()}}));
  EXPECT_EQ(read("/api/security/summary?projectId=project-missing", 404)["code"], "NOT_FOUND");
}

TEST_F(PipelineApiTest, RecordsSurviveARestart) {
  std::string shop = project("shop");
  std::string goal = post("/api/goals", {{"title", "Persist"}, {"projectId", shop}})["id"];
  std::string task = post("/api/tasks", {{"goalId", goal}, {"title", "Keep"}})["id"];
  // The running server is destroyed before the next one starts, so whatever the reads below find
  // must have come from disk. The helpers ask for port() on each request and so reach the new
  // server.
  server_.reset();
  start();
  EXPECT_EQ(read("/api/projects/" + shop)["name"], "shop");
  EXPECT_EQ(read("/api/goals/" + goal)["project_id"], shop);
  EXPECT_EQ(read("/api/tasks/" + task)["goal_id"], goal);
}

TEST_F(PipelineApiTest, ARetriedCreationWithItsKeyMakesOneGoal) {
  // Both requests carry the same key and the same body, as a client would send again after losing
  // the first answer.
  Headers key = {{"Idempotency-Key", "composer-7f3a"}};
  HttpAnswer first = send_json(port(), http::verb::post, "/api/goals", {{"title", "Once"}}, key);
  HttpAnswer retry = send_json(port(), http::verb::post, "/api/goals", {{"title", "Once"}}, key);
  EXPECT_EQ(first.status, 201);
  // The bodies match in full, including the generated id, so the retry repeats the first answer
  // instead of describing a second goal.
  EXPECT_EQ(retry.body, first.body);
  EXPECT_EQ(read("/api/goals")["total"], 1);
}

TEST_F(PipelineApiTest, GoalImagesArriveAsBase64JsonFromTheHost) {
  // "PNG\0\xff" and "GIF" in Base64.
  json goal = post("/api/goals",
                   {{"title", "With pictures"},
                    {"_images", {{{"data", "UE5HAP8="}, {"mimeType", "image/png"}}, {{"data", "R0lG"}}}}});
  EXPECT_EQ(goal["image_count"], 2);
  // The uploaded data is not echoed; the answer carries only the count.
  EXPECT_FALSE(goal.contains("_images"));
  // The length of 5 is spelled out because a string built from the literal alone would stop at the
  // zero byte.
  EXPECT_EQ(stored_images(goal["id"]),
            (std::vector<std::pair<std::string, std::string>>{{"image/png", std::string("PNG\0\xff", 5)},
                                                              {"image/jpeg", "GIF"}}));

  // In turn: images that are no list, text that is not Base64, a type that is no image, an entry
  // without data, and a list of eleven, which is too many. The braces matter: in {{{"data", ...}}}
  // the inner two pairs make an object and the outer one makes the list around it.
  const json refused[] = {
      json{{"title", "x"}, {"_images", "UE5H"}},
      json{{"title", "x"}, {"_images", {{{"data", "not base64!"}}}}},
      json{{"title", "x"}, {"_images", {{{"data", "UE5H"}, {"mimeType", "text/html"}}}}},
      json{{"title", "x"}, {"_images", {{{"mimeType", "image/png"}}}}},
      json{{"title", "x"},
           {"_images", json::array({json{{"data", "R0lG"}}, json{{"data", "R0lG"}}, json{{"data", "R0lG"}},
                                    json{{"data", "R0lG"}}, json{{"data", "R0lG"}}, json{{"data", "R0lG"}},
                                    json{{"data", "R0lG"}}, json{{"data", "R0lG"}}, json{{"data", "R0lG"}},
                                    json{{"data", "R0lG"}}, json{{"data", "R0lG"}}})}},
  };
  for (const json& body : refused) {
    // The trace is cut to 120 characters to keep the body with eleven images readable.
    SCOPED_TRACE(body.dump().substr(0, 120));
    EXPECT_EQ(send_json(port(), http::verb::post, "/api/goals", body).status, 400);
  }
}

TEST_F(PipelineApiTest, GoalImagesArriveAsAMultipartFormFromABrowser) {
  // The body puts two more dashes in front of the boundary at each part, so the delimiter lines
  // start with six.
  const std::string boundary = "----KestruneBoundary42";
  // One "payload" part holds the goal's fields as JSON, and each image is a part named "images"
  // with its own type. The first image contains a line break followed by two dashes, which looks
  // like the start of a delimiter but is not the full one; a parser that stops there would cut the
  // image short.
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"payload\"\r\n\r\n"
                           R"({"title":"Form goal","description":"From the browser"})"
                           "\r\n--" +
                           boundary +
                           "\r\nContent-Disposition: form-data; name=\"images\"; filename=\"a.png\"\r\n"
                           "Content-Type: image/png\r\n\r\n" +
                           std::string("\x89PNG\r\n--\0", 10) + "\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"images\"; filename=\"b.webp\"\r\n"
                           "Content-Type: image/webp\r\n\r\nWEBP\r\n--" +
                           boundary + "--\r\n";
  Headers headers = bearer();
  headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  HttpAnswer answer = send_request(port(), http::verb::post, "/api/goals", headers, body);
  ASSERT_EQ(answer.status, 201) << answer.body;
  json goal = answer.json();
  EXPECT_EQ(goal["title"], "Form goal");
  EXPECT_EQ(goal["description"], "From the browser");
  // Images are stored in the order of their parts, byte for byte. The length of 10 counts the nine
  // bytes written in the literal and its closing zero, so the first image ends in two zero bytes.
  EXPECT_EQ(stored_images(goal["id"]),
            (std::vector<std::pair<std::string, std::string>>{
                {"image/png", std::string("\x89PNG\r\n--\0", 10)}, {"image/webp", "WEBP"}}));

  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
  };
  // The opening of a part for the short boundary "b", left off before the quoted name so that each
  // row can finish it.
  const std::string part_head = "--b\r\nContent-Disposition: form-data; name=";
  // The first two rows send the valid body from above, so only their header is at fault: one names
  // no boundary and the other names one that does not occur in the body. The last row lacks the
  // closing "--b--", as an upload that broke off would.
  const Case refused[] = {
      {"no boundary", "multipart/form-data", body},
      {"other boundary", "multipart/form-data; boundary=other", body},
      {"no payload", "multipart/form-data; boundary=b",
       part_head + "\"images\"\r\nContent-Type: image/png\r\n\r\nx\r\n--b--"},
      {"payload not an object", "multipart/form-data; boundary=b",
       part_head + "\"payload\"\r\n\r\n[1]\r\n--b--"},
      {"not an image", "multipart/form-data; boundary=b",
       part_head + "\"payload\"\r\n\r\n{\"title\":\"t\"}\r\n" + part_head +
           "\"images\"\r\nContent-Type: text/html\r\n\r\n<p>\r\n--b--"},
      {"unterminated", "multipart/form-data; boundary=b", part_head + "\"payload\"\r\n\r\n{\"title\":\"t\"}"},
  };
  for (const Case& test : refused) {
    SCOPED_TRACE(test.name);
    Headers form = bearer();
    form.emplace_back("Content-Type", test.content_type);
    HttpAnswer refusal = send_request(port(), http::verb::post, "/api/goals", form, test.body);
    EXPECT_EQ(refusal.status, 400) << refusal.body;
  }
  // Only the first form counts. The "not an image" row has a valid payload before its bad part, so
  // the goal must not be stored until all parts have been checked.
  EXPECT_EQ(read("/api/goals")["total"], 1);
}

TEST_F(PipelineApiTest, BodiesThatAreNotJsonAreRefusedUnlessTheRouteTakesTheImageForm) {
  struct Case {
    const char* target;
    http::verb method;
    // No value means that the header is not sent at all, which is a case of its own here.
    std::optional<std::string> content_type;
    std::string body;
    unsigned status;
  };
  // The same form is refused for projects and accepted for goals, so the route makes the
  // difference and not the form's contents.
  const std::string form =
      "--b\r\nContent-Disposition: form-data; name=\"payload\"\r\n\r\n{\"title\":\"t\"}\r\n--b--";
  // The type is judged before the body: the project JSON that gets a 415 as text/plain, or with no
  // type, is created once it is sent as JSON. An empty body with a form type is refused as well,
  // while an empty body without a type gets through to the route and its 404.
  const Case cases[] = {
      // What a cross-site form could send without a preflight.
      {"/api/projects", http::verb::post, "application/x-www-form-urlencoded", "name=x&directory=%2Fsrv",
       415},
      {"/api/projects", http::verb::post, "text/plain", R"({"name":"x","directory":"/srv"})", 415},
      {"/api/projects", http::verb::post, "multipart/form-data; boundary=b", form, 415},
      {"/api/goals", http::verb::post, "text/plain", R"({"title":"t"})", 415},
      {"/api/config", http::verb::patch, "application/x-www-form-urlencoded", "", 415},
      {"/api/projects", http::verb::post, std::nullopt, R"({"name":"x","directory":"/srv"})", 415},
      // JSON in any spelling of its type, and the image form where it belongs.
      {"/api/projects", http::verb::post, "Application/JSON; charset=utf-8",
       R"({"name":"x","directory":"/srv"})", 201},
      {"/api/goals", http::verb::post, "multipart/form-data; boundary=b", form, 201},
      // A change without a body needs no type.
      {"/api/goals/goal-missing/pause", http::verb::post, std::nullopt, "", 404},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.target) + " " + test.content_type.value_or("(no type)"));
    Headers headers = bearer();
    if (test.content_type) headers.emplace_back("Content-Type", *test.content_type);
    HttpAnswer answer = send_request(port(), test.method, test.target, headers, test.body);
    EXPECT_EQ(answer.status, test.status) << answer.body;
    if (test.status == 415) {
      EXPECT_EQ(answer.json()["code"], "UNSUPPORTED_MEDIA_TYPE");
    }
  }
  // One project from the single JSON row that was accepted; the rows answered with 415 created
  // none.
  EXPECT_EQ(read("/api/projects")["total"], 1);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
