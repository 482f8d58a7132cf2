// Stored first answers to requests that carried an Idempotency-Key.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct IdempotencyRecord {
  unsigned status = 0;
  std::string content_type;
  std::string body;
  // Of the request that was answered (see request_fingerprint).
  std::string fingerprint;
};

// The same two writes inside a transaction the caller holds, so the record commits with the change.
Result<void> save_idempotency_record(Connection& connection, std::string_view scope, std::string_view key,
                                     const IdempotencyRecord& record,
                                     std::chrono::system_clock::time_point made);
Result<void> remove_idempotency_record(Connection& connection, std::string_view scope, std::string_view key);

class IdempotencyRepository {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  explicit IdempotencyRepository(Database& database) : database_(database) {}

  // The record for (scope, key) if it was made at or after `not_before`.
  Result<std::optional<IdempotencyRecord>> find(std::string_view scope, std::string_view key,
                                                TimePoint not_before);
  // Stores the record, replacing an older one of the same scope and key.
  Result<void> save(std::string_view scope, std::string_view key, const IdempotencyRecord& record,
                    TimePoint made);
  Result<void> remove(std::string_view scope, std::string_view key);
  Result<void> remove_made_before(TimePoint cutoff);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
