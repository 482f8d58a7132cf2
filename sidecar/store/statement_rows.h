// Reading every row of a prepared statement into values.
#pragma once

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

}  // namespace kestrune::sidecar
