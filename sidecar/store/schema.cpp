#include "sidecar/store/schema.h"

namespace kestrune::sidecar {

namespace {

// Append new steps at the end with the next number; a step that has shipped is never edited,
// because data folders that already applied it would not see the change.
constexpr Migration migrations[] = {
    {1, "idempotency records",
     "CREATE TABLE idempotency_records ("
     " scope TEXT NOT NULL,"
     " key TEXT NOT NULL,"
     " status INTEGER NOT NULL,"
     " content_type TEXT NOT NULL,"
     " body BLOB NOT NULL,"
     " created_at_ms INTEGER NOT NULL,"
     " PRIMARY KEY (scope, key));"
     "CREATE INDEX idempotency_records_by_age ON idempotency_records (created_at_ms);"},
};

}  // namespace

std::span<const Migration> schema_migrations() { return migrations; }

}  // namespace kestrune::sidecar
