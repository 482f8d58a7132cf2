/*
 * Wraps one SQLite connection in types that report errors as Results and reuse compiled
 * statements. Connection::prepare takes a statement from the cache or compiles it. The caller then
 * binds, steps and reads columns, and the Statement's destructor returns it to the cache or
 * finalizes it after a failure. Because of that return, a Statement must not outlive the cache or
 * the connection. Database::open creates the file, opens it and applies the settings before anyone
 * else gets the connection.
 */
#include "sidecar/store/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "sidecar/store/disk_full.h"

namespace kestrune::sidecar {

namespace {

// SQLite says "disk I/O error" when growing a file other than the database (its shared-memory
// index, say) meets a full disk; that is told as SQLite's own text for a full disk, which is what
// the failure's readers recognise.
std::string error_text(sqlite3* connection) {
  const int code = sqlite3_extended_errcode(connection);
  // The low byte of an extended code is its primary code: SQLITE_IOERR_SHMSIZE is 4874, or 0x130A,
  // and 0x0A is SQLITE_IOERR. The system errno then tells a full disk from other I/O errors.
  if ((code & 0xff) == SQLITE_IOERR && is_disk_full_error(sqlite3_system_errno(connection)))
    return sqlite3_errstr(SQLITE_FULL);
  return sqlite3_errmsg(connection);
}

std::string describe(sqlite3* connection, std::string_view action) {
  return std::string(action) + ": " + error_text(connection);
}

// SQLite would create the file with the process umask; creating it first keeps it owner-only,
// and the -wal and -shm files SQLite adds take the same permissions.
Result<void> create_private_file(const std::filesystem::path& file) {
  int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (descriptor < 0) return failure("Cannot create " + file.string() + ": " + std::strerror(errno));
  // The mode given to open has no effect on a file that already exists, so the permissions are set
  // explicitly as well.
  int changed = ::fchmod(descriptor, S_IRUSR | S_IWUSR);
  // close may overwrite errno, so the value from fchmod is saved for the message.
  int saved_errno = errno;
  ::close(descriptor);
  if (changed != 0) return failure("Cannot restrict " + file.string() + ": " + std::strerror(saved_errno));
  return {};
}

}  // namespace

StatementCache::~StatementCache() { clear(); }

void StatementCache::clear() {
  for (const Idle& idle : idle_) sqlite3_finalize(idle.statement);
  by_sql_.clear();
  idle_.clear();
}

// Takes the statement out of the cache, so two users never step the same one. A null statement in
// the result means there was none and the caller has to compile it.
StatementCache::Idle StatementCache::take(std::string_view sql) {
  const auto found = by_sql_.find(sql);
  if (found == by_sql_.end()) return {};
  const auto entry = found->second;
  // The map entry holds an iterator into the list, so it goes before the list element does.
  by_sql_.erase(found);
  Idle taken = std::move(*entry);
  idle_.erase(entry);
  return taken;
}

// Keeps at most one idle statement for each SQL text. If two with the same text were in use at
// once, the first one returned is kept and the second finalized.
void StatementCache::give_back(Idle returned) {
  // A reset that reports an error means the last step failed; such a statement is not kept.
  if (sqlite3_reset(returned.statement) != SQLITE_OK || capacity_ == 0 || by_sql_.contains(returned.sql)) {
    sqlite3_finalize(returned.statement);
    return;
  }
  // A reset leaves the bound values in place. Clearing them frees SQLite's copies and keeps them
  // from showing up in the next use.
  sqlite3_clear_bindings(returned.statement);
  // New entries go to the front, so the back is the one returned longest ago. With a capacity of
  // 2, returning A, B and then C drops A.
  if (idle_.size() >= capacity_) {
    by_sql_.erase(idle_.back().sql);
    sqlite3_finalize(idle_.back().statement);
    idle_.pop_back();
  }
  idle_.push_front(std::move(returned));
  // The key is taken from the stored element, since the text was moved out of the parameter just
  // before.
  by_sql_.emplace(idle_.front().sql, idle_.begin());
}

Statement::Statement(sqlite3* connection, StatementCache::Idle statement, StatementCache* cache)
    : connection_(connection),
      statement_(statement.statement),
      sql_(std::move(statement.sql)),
      cache_(cache) {}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      statement_(other.statement_),
      sql_(std::move(other.sql_)),
      cache_(other.cache_),
      bind_error_(std::move(other.bind_error_)),
      failed_(other.failed_) {
  // Marks the source as empty so its destructor does not hand the same statement back a second
  // time.
  other.statement_ = nullptr;
}

Statement::~Statement() {
  if (statement_ == nullptr) return;
  // A bind error does not set failed_, because the compiled statement is still usable once its
  // bindings are cleared.
  if (!failed_)
    cache_->give_back({std::move(sql_), statement_});
  else
    sqlite3_finalize(statement_);
}

void Statement::remember_bind_result(int code) {
  // Keeps the first error only. Binding does not return a result itself; the next step reports the
  // error.
  if (code != SQLITE_OK && !bind_error_) bind_error_ = describe(connection_, "Cannot bind a value");
}

void Statement::bind_one(int index, std::int64_t value) {
  remember_bind_result(sqlite3_bind_int64(statement_, index, value));
}

void Statement::bind_one(int index, double value) {
  remember_bind_result(sqlite3_bind_double(statement_, index, value));
}

void Statement::bind_one(int index, std::string_view value) {
  // SQLite takes the length as an int here, so a longer text has to be refused before the cast.
  if (value.size() > INT_MAX) {
    bind_error_ = "Cannot bind a value: text too long";
    return;
  }
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may bind temporaries that are
  // gone by the time of the step.
  remember_bind_result(
      sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

void Statement::bind_one(int index, Blob value) {
  if (value.bytes.size() > INT_MAX) {
    bind_error_ = "Cannot bind a value: blob too long";
    return;
  }
  remember_bind_result(sqlite3_bind_blob(statement_, index, value.bytes.data(),
                                         static_cast<int>(value.bytes.size()), SQLITE_TRANSIENT));
}

void Statement::bind_one(int index, std::nullopt_t) {
  remember_bind_result(sqlite3_bind_null(statement_, index));
}

Result<bool> Statement::step() {
  // Stops before SQLite is called, so a statement never runs with a value that failed to bind.
  if (bind_error_) return failure(*bind_error_);
  switch (sqlite3_step(statement_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      // Keeps the destructor from returning this statement to the cache.
      failed_ = true;
      return failure(describe(connection_, "SQL statement failed"));
  }
}

// Steps until the statement is done and discards any rows, so it also suits statements that return
// some.
Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return failure(row.error());
    if (!*row) return {};
  }
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

// NULL reads as empty text here; optional_text keeps the two apart. The length is asked for after
// the text, when it is the size of the UTF-8 form, and it preserves embedded zero bytes.
std::string Statement::text(int column) const {
  const unsigned char* value = sqlite3_column_text(statement_, column);
  if (value == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(value),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  // The type is checked before the value is read, because SQLite leaves it undefined after a
  // conversion.
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return integer(column);
}

std::optional<double> Statement::optional_real(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(statement_, column);
}

// SQLite returns a null pointer for a zero-length blob too, so NULL and an empty blob both give an
// empty string.
std::string Statement::blob(int column) const {
  const void* value = sqlite3_column_blob(statement_, column);
  if (value == nullptr) return {};
  return std::string(static_cast<const char*>(value),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

// The cache matches on the exact SQL text, so values belong in parameters, not in the text. Only
// the first statement of the text is compiled; execute_script is for several.
Result<Statement> Connection::prepare(std::string_view sql) {
  if (sql.size() > INT_MAX) return failure("SQL text too long");
  if (auto idle = cache_->take(sql); idle.statement != nullptr)
    return Statement(connection_, std::move(idle), cache_);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(statement);
    return failure(describe(connection_, "Cannot prepare SQL"));
  }
  return Statement(connection_, {std::string(sql), statement}, cache_);
}

// Counts the rows of the latest finished INSERT, UPDATE or DELETE. Other statements leave the
// number as it was, so read it straight after the change.
std::int64_t Connection::changes() const { return sqlite3_changes(connection_); }

// Runs the statements in order and stops at the first error. Earlier ones stay in effect unless a
// surrounding transaction is rolled back.
Result<void> Connection::execute_script(const std::string& sql) {
  if (sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return failure("SQL failed: " + error_text(connection_));
  return {};
}

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file) {
  if (auto created = create_private_file(file); !created) return failure(created.error());
  sqlite3* connection = nullptr;
  // No mutex of SQLite's own: every use of the connection already holds the database lock, and
  // taking a second lock in each call to SQLite costs more than the calls that read a row.
  if (sqlite3_open_v2(file.c_str(), &connection,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually provides a handle even when opening fails. The message is read from it first,
    // and it must still be closed.
    std::string message = describe(connection, "Cannot open " + file.string());
    sqlite3_close(connection);
    return failure(message);
  }
  // From here the Database owns the connection, so each early return below closes it.
  std::unique_ptr<Database> database(new Database(connection));

  // Another process on the same folder (a restart racing the old one) waits instead of failing at once.
  sqlite3_busy_timeout(connection, 5000);
  auto journal = database->with_connection([](Connection& open_connection) -> Result<std::string> {
    auto statement = open_connection.prepare("PRAGMA journal_mode = WAL");
    if (!statement) return failure(statement.error());
    auto row = statement->step();
    if (!row) return failure(row.error());
    return *row ? statement->text(0) : std::string();
  });
  if (!journal) return failure(journal.error());
  if (*journal != "wal")
    return failure("Cannot switch " + file.string() + " to WAL mode (got '" + *journal + "')");
  // SQLite does not store either setting in the file, so both are applied at each open.
  auto settings = database->with_connection([](Connection& open_connection) {
    return open_connection.execute_script("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
  });
  if (!settings) return failure(settings.error());
  return database;
}

Database::~Database() {
  // sqlite3_close refuses to close a connection that still has prepared statements, so the cached
  // ones are finalized first.
  statements_.clear();
  sqlite3_close(connection_);
}

}  // namespace kestrune::sidecar
