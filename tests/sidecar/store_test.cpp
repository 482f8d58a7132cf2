// The SQLite store: private data folder, WAL mode, migrations applied once, and records that
// outlive the server process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "sidecar/store/data_folder.h"
#include "sidecar/store/database.h"
#include "sidecar/store/migrations.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

// Collects the first column of a query as text, so integers come back as strings such as "1". A
// false row from step() ends the loop, which makes a query without rows an empty vector and not an
// error. A failed prepare or step becomes the failed Result; tests below use that to show that a
// table does not exist.
Result<std::vector<std::string>> column_of(Database& database, std::string_view sql) {
  return database.with_connection([&](Connection& connection) -> Result<std::vector<std::string>> {
    auto statement = connection.prepare(sql);
    if (!statement) return failure(statement.error());
    std::vector<std::string> values;
    for (;;) {
      auto row = statement->step();
      if (!row) return failure(row.error());
      if (!*row) return values;
      values.push_back(statement->text(0));
    }
  });
}

// The mask keeps just the nine permission bits, so a folder whose full mode is 040700 compares
// equal to 0700.
unsigned mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

TEST(DataFolder, ComesFromTheEnvironment) {
  struct Case {
    const char* data_dir;
    const char* home;
    std::optional<fs::path> expected;
  };
  // The data folder setting wins and is taken as it is, while a home folder gets
  // ".kestrune/server" appended. An empty string counts as unset for both, and with neither there
  // is no folder at all.
  const Case cases[] = {
      {"/srv/kestrune", "/home/ada", fs::path("/srv/kestrune")},
      {"", "/home/ada", fs::path("/home/ada/.kestrune/server")},
      {nullptr, "/home/ada", fs::path("/home/ada/.kestrune/server")},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.data_dir ? test.data_dir : "(unset)") + " / " +
                 (test.home ? test.home : "(unset)"));
    auto folder = resolve_data_folder(test.data_dir, test.home);
    ASSERT_EQ(folder.has_value(), test.expected.has_value());
    if (folder) {
      EXPECT_EQ(*folder, *test.expected);
    }
  }
}

TEST(DataFolder, IsCreatedOwnerOnly) {
  TemporaryFolder temporary;
  fs::path nested = temporary.path() / "home" / ".kestrune" / "server";
  ASSERT_TRUE(prepare_private_folder(nested));
  EXPECT_EQ(mode_of(nested), 0700u);
  // The parent did not exist either, so the folders made on the way must be private as well as the
  // last one.
  EXPECT_EQ(mode_of(nested.parent_path()), 0700u);

  fs::path existing = temporary.path() / "shared";
  fs::create_directory(existing);
  // Set explicitly because the mode after create_directory depends on the umask. Starting from
  // 0777, the check passes only if an existing folder is tightened.
  fs::permissions(existing, fs::perms::all);
  ASSERT_TRUE(prepare_private_folder(existing));
  EXPECT_EQ(mode_of(existing), 0700u);

  write_file(temporary.path() / "plain-file", "x");
  EXPECT_FALSE(prepare_private_folder(temporary.path() / "plain-file"));
}

TEST(DatabaseFile, IsOwnerOnlyAndInWalMode) {
  TemporaryFolder temporary;
  fs::path file = temporary.path() / "store.db";
  auto database = Database::open(file);
  ASSERT_TRUE(database) << database.error();
  EXPECT_EQ(mode_of(file), 0600u);
  auto journal = column_of(**database, "PRAGMA journal_mode");
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(*journal, std::vector<std::string>{"wal"});
}

TEST(DatabaseFile, ValuesAreBoundNotSpliced) {
  TemporaryFolder temporary;
  auto database = Database::open(temporary.path() / "store.db");
  ASSERT_TRUE(database);
  // Pasted into a quoted SQL literal, the apostrophe in "it's" would end the literal early. Bound
  // to ?1, the text has to come back unchanged and the table has to be there to read it from.
  const std::string tricky = "it's'); DROP TABLE notes; --";
  auto stored = (*database)->with_connection([&](Connection& connection) -> Result<void> {
    if (auto made = connection.execute_script("CREATE TABLE notes (text TEXT)"); !made) return made;
    auto insert = connection.prepare("INSERT INTO notes (text) VALUES (?1)");
    if (!insert) return failure(insert.error());
    return insert->bind(tricky).run();
  });
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(column_of(**database, "SELECT text FROM notes").value(), std::vector<std::string>{tricky});
}

// Keeps one folder for the whole test while the database on it can be closed and opened again. The
// folder is declared first, so the database is destroyed before it.
class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  void reopen() {
    // Closes the old database before the new one opens; assigning over it would leave both open
    // for a moment, and this would no longer resemble a restart.
    database_.reset();
    auto opened = Database::open(folder_.path() / "store.db");
    ASSERT_TRUE(opened) << opened.error();
    database_ = std::move(*opened);
  }
  std::vector<std::string> applied_versions() {
    return column_of(*database_, "SELECT version FROM schema_migrations ORDER BY version").value();
  }

  TemporaryFolder folder_;
  std::unique_ptr<Database> database_;
};

TEST_F(MigrationTest, EachStepIsAppliedOnceAcrossRestarts) {
  // Neither step could run twice: a second CREATE TABLE or the unique value would fail.
  const Migration steps[] = {
      {1, "notes", "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT UNIQUE)"},
      {2, "first note", "INSERT INTO notes (text) VALUES ('welcome')"},
  };
  ASSERT_TRUE(apply_migrations(*database_, steps));
  // After this the second run can learn what was done only from the file itself.
  reopen();
  auto again = apply_migrations(*database_, steps);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(applied_versions(), (std::vector<std::string>{"1", "2"}));

  // The list grows at its end: steps 1 and 2 are skipped and 3 runs, so the notes are "welcome",
  // then "hello".
  const Migration later[] = {
      steps[0], steps[1], {3, "second note", "INSERT INTO notes (text) VALUES ('hello')"}};
  ASSERT_TRUE(apply_migrations(*database_, later));
  EXPECT_EQ(column_of(*database_, "SELECT text FROM notes ORDER BY id").value(),
            (std::vector<std::string>{"welcome", "hello"}));
}

// The first INSERT of step 2 succeeds before the second one hits the missing table. Without a
// rollback of the whole step, "half" would stay in notes.
TEST_F(MigrationTest, AFailingStepIsRolledBackAndStopsTheRest) {
  const Migration steps[] = {
      {1, "notes", "CREATE TABLE notes (text TEXT)"},
      {2, "broken", "INSERT INTO notes (text) VALUES ('half'); INSERT INTO missing_table VALUES (1)"},
      {3, "after", "CREATE TABLE after_broken (x)"},
  };
  auto applied = apply_migrations(*database_, steps);
  ASSERT_FALSE(applied);
  EXPECT_NE(applied.error().find("broken"), std::string::npos) << applied.error();
  // Step 1 stays applied although a later step failed, and step 3 is not attempted: its table must
  // be missing.
  EXPECT_EQ(applied_versions(), std::vector<std::string>{"1"});
  EXPECT_TRUE(column_of(*database_, "SELECT text FROM notes").value().empty());
  EXPECT_FALSE(column_of(*database_, "SELECT * FROM after_broken"));
}

TEST_F(MigrationTest, StepsOutOfOrderAreRefused) {
  const Migration steps[] = {{2, "b", "CREATE TABLE b (x)"}, {1, "a", "CREATE TABLE a (x)"}};
  EXPECT_FALSE(apply_migrations(*database_, steps));
  // Version 2 is listed first, so a check made only on reaching version 1 would already have left
  // table b behind.
  EXPECT_FALSE(column_of(*database_, "SELECT * FROM b"));
}

TEST(ServerRestart, RecordsSurviveARestartOnTheSameDataFolder) {
  TemporaryFolder folder;
  write_frontend(folder.path() / "dist");
  // The counter lives outside both servers, and each handler holds a share of it, so it keeps
  // counting across the restart.
  auto applied = std::make_shared<std::atomic<int>>(0);
  auto routes = [&] {
    // The answer carries the count, which makes a repeated run visible: it would say order 2 where
    // the first said 1.
    return std::vector<Route>{
        {http::verb::post, "/api/test/orders", [applied](const ApiRequest&) -> Result<ApiResponse> {
           return ApiResponse::json({{"order", ++*applied}}, 201);
         }}};
  };
  auto key = [](std::string value) {
    Headers headers = bearer();
    headers.emplace_back("Idempotency-Key", std::move(value));
    return headers;
  };
  auto start = [&] {
    return std::make_unique<TestServer>(
        TestServerSettings{folder.path() / "data", folder.path() / "dist", routes(), {}, {}});
  };

  auto first = start();
  HttpAnswer placed = send_request(first->port(), http::verb::post, "/api/test/orders", key("order-1"));
  ASSERT_EQ(placed.status, 201);
  // The first server is gone before the second opens the same data folder, so the stored answer
  // has to come from disk.
  first.reset();

  auto second = start();
  HttpAnswer repeated = send_request(second->port(), http::verb::post, "/api/test/orders", key("order-1"));
  EXPECT_EQ(repeated.status, 201);
  // The same key gets the first answer again, still order 1, and the counter shows that the
  // handler did not run.
  EXPECT_EQ(repeated.body, placed.body);
  EXPECT_EQ(applied->load(), 1);
  // A new key does run the handler and moves the count from 1 to 2, so the replay depends on the
  // key and not just on the route.
  EXPECT_EQ(
      send_request(second->port(), http::verb::post, "/api/test/orders", key("order-2")).json()["order"], 2);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
