// One SQLite connection shared by the server's threads, and the prepared statements run on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrune::sidecar {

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
  Statement(sqlite3* connection, sqlite3_stmt* statement);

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
  std::optional<std::string> bind_error_;
};

// The connection as seen by code that holds the database lock.
class Connection {
 public:
  explicit Connection(sqlite3* connection) : connection_(connection) {}

  Result<Statement> prepare(std::string_view sql);
  // Runs a script of constant SQL (several statements, no values).
  Result<void> execute_script(const std::string& sql);
  // The rows the last INSERT, UPDATE or DELETE changed.
  std::int64_t changes() const;

 private:
  sqlite3* connection_;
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
    Connection connection(connection_);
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
    Connection connection(connection_);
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
};

}  // namespace kestrune::sidecar
