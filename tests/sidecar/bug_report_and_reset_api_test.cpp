// The bug report the dialog sends: what is refused, what is taken out of its texts before it is
// kept; the diagnostics it carries; and the reset that empties everything the server keeps while
// leaving the project folders alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "sidecar/security/report_redaction.h"
#include "sidecar/store/database.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

class DataCareApiTest : public ServerTest {
 protected:
  void SetUp() override { start(); }

  HttpAnswer report(const json& body) { return send_json(port(), http::verb::post, "/api/bug-report", body); }
  json valid_report() {
    return {{"category", "bug"},
            {"description", "It broke"},
            {"email", nullptr},
            {"diagnostics", {{"appVersion", "1.0.0"}}},
            {"screenshotDataUrl", nullptr}};
  }
  // One column of every row of a query, read straight from the database.
  std::vector<std::string> column(const std::string& sql) {
    auto database = Database::open(data_folder() / database_file_name);
    EXPECT_TRUE(database) << database.error();
    auto rows = (*database)->with_connection([&](Connection& connection) -> Result<std::vector<std::string>> {
      auto statement = connection.prepare(sql);
      if (!statement) return failure(statement.error());
      std::vector<std::string> values;
      while (statement->step().value_or(false)) values.push_back(statement->text(0));
      return values;
    });
    EXPECT_TRUE(rows) << rows.error();
    return rows.value_or(std::vector<std::string>{});
  }
};

std::string base64_of_size(std::size_t decoded) { return std::string(decoded / 3 * 4, 'A'); }

TEST_F(DataCareApiTest, BugReportsOutsideTheLimitsAreRefusedAndNothingIsKept) {
  struct Case {
    const char* what;
    json change;
  };
  const std::string too_large = "data:image/png;base64," + base64_of_size(5 * 1024 * 1024 + 3);
  const std::vector<Case> cases = {
      {"an unknown category", {{"category", "praise"}}},
      {"no category", {{"category", nullptr}}},
      {"an empty description", {{"description", ""}}},
      {"a description of blanks", {{"description", "  \n "}}},
      {"a description over 10000 characters", {{"description", std::string(10'001, 'x')}}},
      {"an e-mail over 254 characters", {{"email", std::string(255, 'e')}}},
      {"an e-mail that is not text", {{"email", 42}}},
      {"a BMP screenshot", {{"screenshotDataUrl", "data:image/bmp;base64,Qk0="}}},
      {"a screenshot that is not Base64", {{"screenshotDataUrl", "data:image/png;base64,not*base64"}}},
      {"a screenshot over 5 MB", {{"screenshotDataUrl", too_large}}},
      {"diagnostics that are not an object", {{"diagnostics", "text"}}},
      {"diagnostics over 64 KiB", {{"diagnostics", {{"userAgent", std::string(65 * 1024, 'u')}}}}},
  };
  for (const Case& refused : cases) {
    json body = valid_report();
    body.update(refused.change);
    HttpAnswer answer = report(body);
    EXPECT_EQ(answer.status, 400) << refused.what << ": " << answer.body;
  }
  EXPECT_TRUE(column("SELECT id FROM bug_reports").empty());

  // Just inside the limits; the description's limit counts characters, not bytes.
  std::string accented;
  for (int i = 0; i < 10'000; ++i) accented += "é";
  json largest = valid_report();
  largest.update({{"category", "other"},
                  {"description", accented},
                  {"email", std::string(254, 'e')},
                  {"screenshotDataUrl", "data:image/webp;base64," + base64_of_size(5 * 1024 * 1024)}});
  HttpAnswer taken = report(largest);
  ASSERT_EQ(taken.status, 201) << taken.body;
  EXPECT_TRUE(taken.json()["id"].is_string());
  EXPECT_EQ(column("SELECT category FROM bug_reports"), std::vector<std::string>{"other"});
}

TEST(ReportRedaction, PathsAndCredentialsAreTakenOutOfTheText) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      {"crash in /home/ann/project/main.ts:12", "crash in ~/project/main.ts:12"},
      {"HOME is /home/ann.", "HOME is ~."},
      {"another user's /home/anna/notes", "another user's <path>"},
      {"opened (/srv/data/file.db)", "opened (<path>)"},
      {"logs at C:\\Users\\Ann\\log.txt", "logs at <path>"},
      {"see https://example.com/docs/page", "see https://example.com/docs/page"},
      {"ratio 1/2 and a lone /", "ratio 1/2 and a lone /"},
      {"Authorization: Bearer abc.def-123/xyz", "Authorization: Bearer [redacted]"},
      {"key=sk-ant-api03-abcdefghijkl", "key=[redacted]"},
      {"token ghp_0123456789abcdefABCDEF.", "token [redacted]."},
      {"AWS AKIAIOSFODNN7EXAMPLE here", "AWS [redacted] here"},
      {"jwt eyJhbGciOi.eyJzdWIiOiIx.c2lnbmF0dXJl", "jwt [redacted]"},
      {"a sky-blue task", "a sky-blue task"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(redact_report_text(item.text, "/home/ann/"), item.redacted) << item.text;
  }
}

TEST_F(DataCareApiTest, AKeptReportHoldsNoHomeFolderPathsOrTokens) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  json body = valid_report();
  body["description"] = std::string("Failed at ") + home + "/work/app.ts with Bearer s3cr3t-token";
  body["diagnostics"] = {{"currentView", "/etc/kestrune/config"},
                         {"adapters", {{{"name", "ghp_abcdefgh12345678"}}}}};
  ASSERT_EQ(report(body).status, 201);
  EXPECT_EQ(column("SELECT description FROM bug_reports"),
            std::vector<std::string>{"Failed at ~/work/app.ts with Bearer [redacted]"});
  EXPECT_EQ(json::parse(column("SELECT diagnostics_json FROM bug_reports").at(0)),
            json({{"currentView", "<path>"}, {"adapters", {{{"name", "[redacted]"}}}}}));
}

TEST_F(DataCareApiTest, DiagnosticsNameTheServerAndItsResidentSize) {
  HttpAnswer answer = get("/api/diagnostics", bearer());
  ASSERT_EQ(answer.status, 200) << answer.body;
  json diagnostics = answer.json();
  EXPECT_EQ(diagnostics["appVersion"], KESTRUNE_EXPECTED_VERSION);
  for (const char* text : {"platform", "arch", "bunVersion"})
    EXPECT_TRUE(diagnostics[text].is_string()) << text;
  EXPECT_TRUE(diagnostics["uptime"].is_number_integer()) << diagnostics["uptime"];
  // A running server holds at least a megabyte.
  EXPECT_GE(diagnostics["memoryUsageMB"].get<std::int64_t>(), 1);
}

TEST_F(DataCareApiTest, AResetEmptiesTheRecordsAndTheServersFoldersButLeavesTheProjectFolder) {
  fs::path project = folder_.path() / "project";
  write_file(project / "src" / "main.ts", "console.log(1);");
  HttpAnswer created = send_json(port(), http::verb::post, "/api/projects",
                                 {{"name", "shop"}, {"directory", project.string()}});
  ASSERT_EQ(created.status, 201) << created.body;
  ASSERT_EQ(send_json(port(), http::verb::patch, "/api/config",
                      {{"learningMode", true}, {"browserAccessPassword", "secret passphrase"}})
                .status,
            200);
  ASSERT_EQ(report(valid_report()).status, 201);
  // A worktree folder that links into the project: the reset must take the link, not the project.
  fs::create_directories(data_folder() / "worktrees" / "run-1");
  fs::create_directory_symlink(project, data_folder() / "worktrees" / "run-1" / "linked");
  write_file(data_folder() / "runs" / "run-1" / "apply.patch", "diff");
  write_file(data_folder() / "scratch" / "goal-1" / "README.md", "notes");
  write_file(data_folder() / "browser-access" / "certificate.pem", "cert");

  HttpAnswer reset = send_request(port(), http::verb::post, "/api/reset", bearer());
  ASSERT_EQ(reset.status, 204) << reset.body;

  EXPECT_TRUE(fs::exists(project / "src" / "main.ts"));
  for (const char* made : {"worktrees", "runs", "scratch", "browser-access"})
    EXPECT_FALSE(fs::exists(data_folder() / made)) << made;
  for (const std::string& table :
       column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
    std::vector<std::string> count = column("SELECT COUNT(*) FROM \"" + table + "\"");
    if (table == "schema_migrations") {
      EXPECT_NE(count, std::vector<std::string>{"0"});
    } else if (table == "pipeline_profiles") {
      EXPECT_EQ(count, std::vector<std::string>{"1"});  // the built-in one, as in a fresh folder
    } else {
      EXPECT_EQ(count, std::vector<std::string>{"0"}) << table;
    }
  }
  json config = get("/api/config", bearer()).json();
  EXPECT_EQ(config["learningMode"], false);
  EXPECT_EQ(config["browserAccessPasswordSet"], false);
  EXPECT_EQ(get("/api/projects", bearer()).json()["data"], json::array());

  // A goal can be made and started at once, on the built-in pipeline profile.
  HttpAnswer goal = send_json(port(), http::verb::post, "/api/goals", {{"title", "After the reset"}});
  ASSERT_EQ(goal.status, 201) << goal.body;
  std::string started_at = "/api/goals/" + goal.json()["id"].get<std::string>() + "/start";
  HttpAnswer started = send_json(port(), http::verb::post, started_at, json::object());
  EXPECT_EQ(started.status, 200) << started.body;
}

}  // namespace
}  // namespace kestrune::sidecar::testing
