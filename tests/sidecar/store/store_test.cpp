// The SQLite store: private data folder, WAL mode, migrations applied once, and records that
// outlive the server process.
#include <gtest/gtest.h>
#include <sqlite3.h>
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

// Tests the store from the bottom up: finding and protecting the data folder, opening the database
// file, binding values, reusing prepared statements, applying migrations, and finally answering a
// repeated request after a server restart. Most database checks read back through column_of, which
// returns the first column of each row as text. The statement cache tests work on a raw in-memory
// handle instead, so they can count idle statements. Restarts are played out by closing and
// reopening the same file or data folder.
Result<std::vector<std::string>> column_of(Database& database, std::string_view sql) {
  return database.with_connection([&](Connection& connection) -> Result<std::vector<std::string>> {
    auto statement = connection.prepare(sql);
    if (!statement) return failure(statement.error());
    std::vector<std::string> values;
    // A step has three outcomes: an error, the end of the rows, or a row. Errors are passed on
    // rather than reported here, which lets the migration tests use a failing query as proof that
    // a table does not exist.
    for (;;) {
      auto row = statement->step();
      if (!row) return failure(row.error());
      if (!*row) return values;
      values.push_back(statement->text(0));
    }
  });
}

unsigned mode_of(const fs::path& path) {
  // The struct starts zeroed, so a failed stat gives mode 0, which matches none of the expected
  // modes.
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
  // An empty variable counts as unset: an empty data folder falls back to the home folder, and an
  // empty home gives no folder at all rather than a path relative to the working directory.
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
  // The folders created on the way are private too, not just the last one.
  EXPECT_EQ(mode_of(nested.parent_path()), 0700u);

  fs::path existing = temporary.path() / "shared";
  fs::create_directory(existing);
  // The folder is opened to everyone first, so 0700 afterwards shows that an existing folder is
  // tightened and not merely accepted.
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
  // Spliced into the SQL, the quote would end the literal and the rest would run as a statement of
  // its own. Bound as ?1, the whole string must come back unchanged from a table that still
  // exists.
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

// A private in-memory connection with its own statement cache, so the tests see what is idle.
class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &handle_), SQLITE_OK);
    ASSERT_TRUE(connection().execute_script("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT UNIQUE)"));
  }
  void TearDown() override {
    // The cache is emptied first because sqlite3_close refuses with SQLITE_BUSY while a prepared
    // statement remains. That also makes the close a leak check for each test.
    cache_.clear();
    EXPECT_EQ(sqlite3_close(handle_), SQLITE_OK) << "a statement was left unfinalized";
  }
  // Each call gives a new Connection over the same handle and cache, so a statement left idle by
  // one is found by the next.
  Connection connection() { return Connection(handle_, cache_); }
  std::optional<std::int64_t> first_integer(std::string_view sql) {
    auto connection = this->connection();
    auto statement = connection.prepare(sql);
    EXPECT_TRUE(statement) << statement.error();
    auto row = statement->step();
    EXPECT_TRUE(row && *row);
    // The statement goes back to the cache when this function returns, so calling it with a new
    // text is also how the tests fill the cache.
    return statement->optional_integer(0);
  }

  sqlite3* handle_ = nullptr;
  // The capacity matters to the test below, which uses more than four different texts to overflow
  // it.
  StatementCache cache_{4};
};

TEST_F(StatementCacheTest, AStatementIsReusedWithItsValuesClearedAndANestedUseGetsItsOwn) {
  auto connection = this->connection();
  {
    auto statement = connection.prepare("SELECT ?1");
    ASSERT_TRUE(statement);
    statement->bind(5);
    ASSERT_TRUE(statement->step().value());
    EXPECT_EQ(statement->integer(0), 5);
  }
  // Leaving the block above returned the statement to the cache.
  EXPECT_EQ(cache_.idle_count(), 1u);
  {
    auto outer = connection.prepare("SELECT ?1");
    ASSERT_TRUE(outer);
    EXPECT_EQ(cache_.idle_count(), 0u) << "the idle statement was not taken";
    ASSERT_TRUE(outer->step().value());
    // SQLite reads an unbound parameter as NULL, so a 5 left over from the first use would show
    // here.
    EXPECT_EQ(outer->optional_integer(0), std::nullopt) << "the last use's value stayed bound";
    // While the outer statement is still stepping, the same text prepares a second statement.
    auto inner = connection.prepare("SELECT ?1");
    ASSERT_TRUE(inner);
    inner->bind(7);
    ASSERT_TRUE(inner->step().value());
    EXPECT_EQ(inner->integer(0), 7);
    // Binding 7 to the inner copy must not reach the outer one, which is still on its row.
    EXPECT_EQ(outer->optional_integer(0), std::nullopt);
  }
  // Both copies come back at the end of the block, but one idle statement per text is kept.
  EXPECT_EQ(cache_.idle_count(), 1u) << "both copies were kept";
  // With "SELECT ?1" already idle, these five make six different texts for four places.
  for (const char* sql : {"SELECT 1", "SELECT 2", "SELECT 3", "SELECT 4", "SELECT 5"}) first_integer(sql);
  EXPECT_EQ(cache_.idle_count(), 4u) << "the cache grew past its capacity";
  // This text was used last and the next one is new, so the full cache has to answer correctly for
  // recent and unseen statements alike.
  EXPECT_EQ(first_integer("SELECT 5"), 5);
  EXPECT_EQ(first_integer("SELECT 1 + 1"), 2);
}

TEST_F(StatementCacheTest, ASchemaChangeOrAFailedStatementDoesNotPoisonIt) {
  auto connection = this->connection();
  const auto insert = [&](std::string_view text) {
    auto statement = connection.prepare("INSERT INTO notes (text) VALUES (?1)");
    EXPECT_TRUE(statement);
    return statement->bind(text).run();
  };
  ASSERT_TRUE(insert("a"));
  EXPECT_FALSE(insert("a")) << "the duplicate was stored";
  // This insert has the same text as the one that just hit the UNIQUE rule, so it can get the same
  // statement back. sqlite3_reset repeats the error of the last step, and that old error must not
  // be taken for a failure of this insert.
  EXPECT_TRUE(insert("b")) << "the failed statement left the next insert failing";

  EXPECT_EQ(first_integer("SELECT COUNT(*) FROM notes"), 2);
  // Leaves "SELECT *" in the cache while the table has two columns, ready for the schema change
  // that follows.
  EXPECT_EQ(first_integer("SELECT * FROM notes ORDER BY id"), 1);
  ASSERT_TRUE(connection.execute_script("ALTER TABLE notes ADD COLUMN extra INTEGER DEFAULT 9"));
  {
    auto statement = connection.prepare("SELECT * FROM notes ORDER BY id");
    ASSERT_TRUE(statement && statement->step().value());
    // Index 2 exists only once the statement has been prepared again for the three-column table;
    // the existing rows read the default, 9.
    EXPECT_EQ(statement->integer(2), 9) << "the cached statement missed the new column";
  }
  ASSERT_TRUE(connection.execute_script("DROP TABLE notes"));
  {
    auto statement = connection.prepare("SELECT COUNT(*) FROM notes");
    // The missing table may be noticed when the statement is prepared or, if it came from the
    // cache, at its first step. Either is accepted.
    EXPECT_TRUE(!statement || !statement->step()) << "a statement on a dropped table ran";
  }
  ASSERT_TRUE(connection.execute_script("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)"));
  // The same text that failed on the dropped table works again on the new one, so the failure did
  // not stick to it.
  EXPECT_EQ(first_integer("SELECT COUNT(*) FROM notes"), 0);
}

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  void reopen() {
    // The old database is closed before the file is opened again, as in a real restart; assigning
    // over it later would have both open at once.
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
  reopen();
  auto again = apply_migrations(*database_, steps);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(applied_versions(), (std::vector<std::string>{"1", "2"}));

  const Migration later[] = {
      steps[0], steps[1], {3, "second note", "INSERT INTO notes (text) VALUES ('hello')"}};
  // Steps 1 and 2 are already recorded and are skipped, so "welcome" is not inserted again and
  // step 3 alone runs.
  ASSERT_TRUE(apply_migrations(*database_, later));
  EXPECT_EQ(column_of(*database_, "SELECT text FROM notes ORDER BY id").value(),
            (std::vector<std::string>{"welcome", "hello"}));
}

TEST_F(MigrationTest, AFailingStepIsRolledBackAndStopsTheRest) {
  // The first half of step 2 succeeds before the second half fails, so a surviving 'half' row
  // would reveal a missing rollback. Step 1 stays applied, because a step's success does not
  // depend on later ones.
  const Migration steps[] = {
      {1, "notes", "CREATE TABLE notes (text TEXT)"},
      {2, "broken", "INSERT INTO notes (text) VALUES ('half'); INSERT INTO missing_table VALUES (1)"},
      {3, "after", "CREATE TABLE after_broken (x)"},
  };
  auto applied = apply_migrations(*database_, steps);
  ASSERT_FALSE(applied);
  EXPECT_NE(applied.error().find("broken"), std::string::npos) << applied.error();
  EXPECT_EQ(applied_versions(), std::vector<std::string>{"1"});
  EXPECT_TRUE(column_of(*database_, "SELECT text FROM notes").value().empty());
  // Step 3 is valid by itself, so its table being absent shows that nothing runs after a failure.
  EXPECT_FALSE(column_of(*database_, "SELECT * FROM after_broken"));
}

TEST_F(MigrationTest, StepsOutOfOrderAreRefused) {
  const Migration steps[] = {{2, "b", "CREATE TABLE b (x)"}, {1, "a", "CREATE TABLE a (x)"}};
  EXPECT_FALSE(apply_migrations(*database_, steps));
  // Step 2 comes first in the list and could have run, so the missing table shows that the order
  // is checked before anything is applied.
  EXPECT_FALSE(column_of(*database_, "SELECT * FROM b"));
}

TEST(ServerRestart, RecordsSurviveARestartOnTheSameDataFolder) {
  TemporaryFolder folder;
  write_frontend(folder.path() / "dist");
  // The counter is shared by the routes of both servers and outlives them, so it counts how often
  // the handler really ran across the restart.
  auto applied = std::make_shared<std::atomic<int>>(0);
  auto routes = [&] {
    return std::vector<Route>{
        {HttpMethod::post, "/api/test/orders", [applied](const ApiRequest&) -> Result<ApiResponse> {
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
  // The first server must be gone before the second opens the same data folder. After this, the
  // stored answer can come from nowhere but the disk.
  first.reset();

  auto second = start();
  HttpAnswer repeated = send_request(second->port(), http::verb::post, "/api/test/orders", key("order-1"));
  EXPECT_EQ(repeated.status, 201);
  EXPECT_EQ(repeated.body, placed.body);
  // The repeated key was answered from the record, with the same body as before and without
  // running the handler again.
  EXPECT_EQ(applied->load(), 1);
  // A new key does reach the handler, which gives order 2: the count went on from 1, so the repeat
  // had not used up a number.
  EXPECT_EQ(
      send_request(second->port(), http::verb::post, "/api/test/orders", key("order-2")).json()["order"], 2);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
