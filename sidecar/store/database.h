// One SQLite connection shared by the server's threads, and the prepared statements run on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrune::sidecar {

// Statements already prepared on one connection, idle, by their SQL text: preparing costs far more
// than running most of the store's statements. A statement is lent out whole, so a nested call that
// needs the same text while it is in use prepares another; the least recently returned ones go first
// once the cache is full.
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  struct Idle {
    std::string sql;
    sqlite3_stmt* statement = nullptr;
  };

  // An idle statement of this text, no longer idle; a null statement when there is none.
  Idle take(std::string_view sql);
  // Keeps a statement that ran without failing, reset and with its values cleared; finalizes it
  // when its text already has an idle statement.
  void give_back(Idle returned);
  // Finalizes every idle statement.
  void clear();
  std::size_t idle_count() const { return idle_.size(); }

 private:
  std::size_t capacity_;
  std::list<Idle> idle_;  // most recently returned first
  std::unordered_map<std::string_view, std::list<Idle>::iterator> by_sql_;
};

// Marks a value that is bound as a BLOB rather than as text.
struct Blob {
  std::string_view bytes;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds the values to the parameters ?1, ?2, ... in order.
  template <typename... Values>
  Statement& bind(const Values&... values) {
    int index = 0;
    (bind_one(++index, values), ...);
    return *this;
  }

  // True while a result row is available; false once the statement has finished.
  Result<bool> step();
  // Steps to the end, for statements that return no rows.
  Result<void> run();

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  // Null for a NULL column, so optional fields stay distinguishable from empty text.
  std::optional<std::string> optional_text(int column) const;
  std::optional<std::int64_t> optional_integer(int column) const;
  std::optional<double> optional_real(int column) const;
  std::string blob(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* connection, StatementCache::Idle statement, StatementCache* cache);

  void bind_one(int index, std::int64_t value);
  void bind_one(int index, double value);
  void bind_one(int index, std::string_view value);
  void bind_one(int index, Blob value);
  void bind_one(int index, const std::string& value) { bind_one(index, std::string_view(value)); }
  void bind_one(int index, const char* value) { bind_one(index, std::string_view(value)); }
  void bind_one(int index, std::nullopt_t);
  template <typename Value>
  void bind_one(int index, const std::optional<Value>& value) {
    if (value)
      bind_one(index, *value);
    else
      bind_one(index, std::nullopt);
  }
  template <typename Integer>
  requires std::is_integral_v<Integer>
  void bind_one(int index, Integer value) { bind_one(index, static_cast<std::int64_t>(value)); }
  void remember_bind_result(int code);

  sqlite3* connection_;
  sqlite3_stmt* statement_;
  std::string sql_;        // the text it was prepared from, its key in the cache
  StatementCache* cache_;  // where the statement goes back to when it is done
  std::optional<std::string> bind_error_;
  bool failed_ = false;  // a failed statement is not reused, whatever state the failure left it in
};

// The connection as seen by code that holds the database lock.
class Connection {
 public:
  Connection(sqlite3* connection, StatementCache& cache) : connection_(connection), cache_(&cache) {}

  // A statement of the text; one prepared earlier on this connection when one is idle.
  Result<Statement> prepare(std::string_view sql);
  // Runs a script of constant SQL (several statements, no values).
  Result<void> execute_script(const std::string& sql);
  // The rows the last INSERT, UPDATE or DELETE changed.
  std::int64_t changes() const;

 private:
  sqlite3* connection_;
  StatementCache* cache_;
};

// Work a caller adds to the transaction that stores a new record, so it commits or rolls back with it.
template <typename Record>
using WithNewRecord = std::function<Result<void>(Connection&, const Record&)>;

class Database {
 public:
  // Opens (creating when missing) the file in WAL mode with owner-only permissions.
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Gives `work` the connection while no other thread uses it.
  template <typename Work>
  auto with_connection(Work&& work) -> std::invoke_result_t<Work, Connection&> {
    std::lock_guard lock(mutex_);
    Connection connection(connection_, statements_);
    return std::forward<Work>(work)(connection);
  }

  // Like with_connection, inside one transaction: committed when `work` succeeds, rolled back otherwise.
  template <typename Work>
  auto transaction(Work&& work) -> std::invoke_result_t<Work, Connection&> {
    return transaction(std::forward<Work>(work), [](const auto&...) {});
  }

  // As above; after the commit `committed` gets the outcome's value while the connection is still
  // held, so what it announces (live events) goes out in the order the changes were committed.
  template <typename Work, typename Committed>
  auto transaction(Work&& work, Committed&& committed) -> std::invoke_result_t<Work, Connection&> {
    std::lock_guard lock(mutex_);
    Connection connection(connection_, statements_);
    if (auto begun = connection.execute_script("BEGIN IMMEDIATE"); !begun) return failure(begun.error());
    auto outcome = std::forward<Work>(work)(connection);
    if (!outcome) {
      (void)connection.execute_script("ROLLBACK");
      return outcome;
    }
    if (auto done = connection.execute_script("COMMIT"); !done) {
      (void)connection.execute_script("ROLLBACK");
      return failure(done.error());
    }
    if constexpr (std::is_void_v<typename decltype(outcome)::value_type>) {
      std::forward<Committed>(committed)();
    } else {
      std::forward<Committed>(committed)(*outcome);
    }
    return outcome;
  }

 private:
  explicit Database(sqlite3* connection) : connection_(connection) {}

  std::mutex mutex_;
  sqlite3* connection_;
  // Used only under mutex_; the statements are finalized before the connection closes.
  StatementCache statements_{256};
};

}  // namespace kestrune::sidecar
