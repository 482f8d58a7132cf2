// Requests that repeat an Idempotency-Key get the first answer again instead of being applied twice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "sidecar/http/api_message.h"
#include "sidecar/store/idempotency_repository.h"

namespace kestrune::sidecar {

struct IdempotencySettings {
  std::chrono::milliseconds retention = std::chrono::minutes(10);
  // How long a repeat waits for the first request that is still being applied before it gets a 409.
  std::chrono::milliseconds in_flight_wait = std::chrono::seconds(30);
  std::function<std::chrono::system_clock::time_point()> clock = [] {
    return std::chrono::system_clock::now();
  };
};

// A digest of what makes a request the request it is, kept with its answer: a key sent again with
// another request must not be answered with the first one's answer.
std::string request_fingerprint(std::string_view method, std::string_view canonical_path,
                                std::string_view body);

// The Idempotency-Key of a request being applied. A route that makes a record keeps its answer
// here inside the transaction that stores the record: a crash between the two cannot leave the
// record made and the key unanswered, which would make a retry store a second record.
class IdempotencyReservation {
 public:
  IdempotencyReservation(std::string scope, std::string key, std::string fingerprint,
                         std::chrono::system_clock::time_point made);

  // Stores `answer` as the key's answer, within the transaction the caller holds. An answer of 500
  // or above is not kept, and takes the place of one kept earlier in the request.
  Result<void> keep(Connection& connection, const ApiResponse& answer) const;

 private:
  friend class IdempotencyGuard;
  std::string scope_;
  std::string key_;
  std::string fingerprint_;
  std::chrono::system_clock::time_point made_;
};

// Work for a repository's new-record transaction that keeps the answer `answer_of` makes of the
// record as the request's key's answer; nothing for a request without a key.
template <typename Record, typename AnswerOf>
WithNewRecord<Record> keeping_answer(const ApiRequest& request, AnswerOf answer_of) {
  return [&request, answer_of](Connection& connection, const Record& record) -> Result<void> {
    if (request.idempotency == nullptr) return {};
    return request.idempotency->keep(connection, answer_of(record));
  };
}

class IdempotencyGuard {
 public:
  IdempotencyGuard(IdempotencyRepository& repository, IdempotencySettings settings = {});

  // Runs `apply` unless (scope, key) was answered within the retention time; then that answer
  // comes back, or a 422 when the first request had another fingerprint. A concurrent repeat
  // waits for the first one. `apply` may keep its answer with the change it makes (see
  // IdempotencyReservation); its final answer is kept in any case. Answers of 500 and above are
  // not kept, so a retry after a failure is applied again.
  Result<ApiResponse> run(std::string_view scope, std::string_view key, std::string_view fingerprint,
                          const std::function<Result<ApiResponse>(const IdempotencyReservation&)>& apply);

 private:
  using Claim = std::pair<std::string, std::string>;

  // Removes the claim and wakes the waiters however `apply` ends.
  class ClaimRelease;

  Result<void> keep_final_answer(const IdempotencyReservation& reservation,
                                 const Result<ApiResponse>& answer);

  IdempotencyRepository& repository_;
  IdempotencySettings settings_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<Claim, std::less<>> in_flight_;
};

}  // namespace kestrune::sidecar
