// Numbered schema steps, each applied once, in order, inside its own transaction.
#pragma once

#include <span>
#include <string_view>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct Migration {
  int version;  // strictly increasing along the list
  std::string_view description;
  std::string_view sql;  // constant SQL only; values never go into it
};

// Records applied versions in `schema_migrations`, so a step already there is skipped. A database
// with a step beyond the last of `migrations` is refused untouched.
Result<void> apply_migrations(Database& database, std::span<const Migration> migrations);

}  // namespace kestrune::sidecar
