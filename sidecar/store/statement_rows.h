// Reading every row of a prepared statement into values.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

// Steps `statement` to its end, turning each row into a value with `read(statement)`.
template <typename Read>
auto collect_rows(Statement& statement, Read&& read) -> Result<std::vector<decltype(read(statement))>> {
  std::vector<decltype(read(statement))> rows;
  for (;;) {
    auto row = statement.step();
    if (!row) return failure(row.error());
    if (!*row) return rows;
    rows.push_back(read(statement));
  }
}

// The single integer a COUNT(*) or similar statement answers.
inline Result<std::int64_t> single_integer(Statement& statement) {
  auto row = statement.step();
  if (!row) return failure(row.error());
  if (!*row) return failure("The statement answered no row");
  return statement.integer(0);
}

// The states a conditional change may start from, as one bound value: SQL reads it with
// "status IN (SELECT value FROM json_each(?N))".
inline std::string state_list(std::initializer_list<std::string_view> states) {
  std::string list = "[";
  for (std::string_view state : states) {
    if (list.size() > 1) list += ',';
    list += '"';
    list += state;  // state names are fixed identifiers, never outside input
    list += '"';
  }
  return list + "]";
}

}  // namespace kestrune::sidecar
