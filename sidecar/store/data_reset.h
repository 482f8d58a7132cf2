// Emptying the server's records: every table but the record of applied migrations, so the schema
// stays as it is and the next start migrates nothing. The built-in rows are there again after it,
// as in a fresh data folder.
#pragma once

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

Result<void> empty_every_table(Database& database);

}  // namespace kestrune::sidecar
