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
std::string request_fingerprint(std::string_view method, std::string_view canonical_path, std::string_view body);

class IdempotencyGuard {
 public:
  IdempotencyGuard(IdempotencyRepository& repository, IdempotencySettings settings = {});

  // Runs `apply` unless (scope, key) was answered within the retention time; then that answer
  // comes back, or a 422 when the first request had another fingerprint. A concurrent repeat
  // waits for the first one. Answers of 500 and above are not kept, so a retry after a failure
  // is applied again.
  Result<ApiResponse> run(std::string_view scope, std::string_view key, std::string_view fingerprint,
                          const std::function<Result<ApiResponse>()>& apply);

 private:
  using Claim = std::pair<std::string, std::string>;

  // Removes the claim and wakes the waiters however `apply` ends.
  class ClaimRelease;

  IdempotencyRepository& repository_;
  IdempotencySettings settings_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<Claim, std::less<>> in_flight_;
};

}  // namespace kestrune::sidecar
