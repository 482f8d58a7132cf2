/*
 * Runs a change under a scope and key, so that a repeat gets the stored answer instead of applying
 * it again. run claims the pair, applies the change without holding the lock, and stores the
 * answer before the claim ends. A repeat that arrives meanwhile waits for the claim to end and
 * then looks for that record. Through the reservation, the change can also store its answer on a
 * connection of its own choice.
 */
#include "sidecar/http/idempotency.h"

#include <iostream>

#include "sidecar/text/text_values.h"

namespace kestrune::sidecar {

std::string request_fingerprint(std::string_view method, std::string_view canonical_path,
                                std::string_view body) {
  return digest_of_parts({method, canonical_path, body});
}

IdempotencyReservation::IdempotencyReservation(std::string scope, std::string key, std::string fingerprint,
                                               std::chrono::system_clock::time_point made)
    : scope_(std::move(scope)), key_(std::move(key)), fingerprint_(std::move(fingerprint)), made_(made) {}

Result<void> IdempotencyReservation::keep(Connection& connection, const ApiResponse& answer) const {
  // A server error is not an answer to repeat: without its record, a retry applies the change
  // again.
  if (answer.status >= 500) return remove_idempotency_record(connection, scope_, key_);
  return save_idempotency_record(connection, scope_, key_,
                                 {answer.status, answer.content_type, answer.body, fingerprint_}, made_);
}

// Ends the claim on every way out of run, also when apply throws; a claim left behind would make
// later requests with the key wait and then get 409.
class IdempotencyGuard::ClaimRelease {
 public:
  ClaimRelease(IdempotencyGuard& guard, Claim claim) : guard_(guard), claim_(std::move(claim)) {}
  ClaimRelease(const ClaimRelease&) = delete;
  ClaimRelease& operator=(const ClaimRelease&) = delete;
  ~ClaimRelease() {
    {
      std::lock_guard lock(guard_.mutex_);
      guard_.in_flight_.erase(claim_);
    }
    // Waiters may want different claims, so all are woken; a single wake-up could reach one whose
    // claim is still held.
    guard_.released_.notify_all();
  }

 private:
  IdempotencyGuard& guard_;
  Claim claim_;
};

IdempotencyGuard::IdempotencyGuard(IdempotencyRepository& repository, IdempotencySettings settings)
    : repository_(repository), settings_(std::move(settings)) {}

Result<void> IdempotencyGuard::keep_final_answer(const IdempotencyReservation& reservation,
                                                 const Result<ApiResponse>& answer) {
  if (!answer || answer->status >= 500) return repository_.remove(reservation.scope_, reservation.key_);
  auto now = settings_.clock();
  auto saved =
      repository_.save(reservation.scope_, reservation.key_,
                       {answer->status, answer->content_type, answer->body, reservation.fingerprint_}, now);
  // Old records are cleared only after a successful save, by the same age limit that run applies
  // when it looks one up.
  return saved ? repository_.remove_made_before(now - settings_.retention) : saved;
}

Result<ApiResponse> IdempotencyGuard::run(
    std::string_view scope, std::string_view key, std::string_view fingerprint,
    const std::function<Result<ApiResponse>(const IdempotencyReservation&)>& apply) {
  Claim claim{std::string(scope), std::string(key)};
  {
    // Held from the wait through the lookup to the insert; otherwise two equal requests could both
    // find no record and both apply.
    std::unique_lock lock(mutex_);
    // False only when the claim is still held after the whole wait; a free claim does not wait at
    // all.
    bool free =
        released_.wait_for(lock, settings_.in_flight_wait, [&] { return !in_flight_.contains(claim); });
    if (!free) {
      return ApiResponse::error(409, "IDEMPOTENCY_IN_PROGRESS",
                                "A request with this Idempotency-Key is still being applied.");
    }
    auto stored = repository_.find(scope, key, settings_.clock() - settings_.retention);
    if (!stored) return failure(stored.error());
    if (*stored && (*stored)->fingerprint != fingerprint) {
      return ApiResponse::error(422, "IDEMPOTENCY_KEY_REUSED",
                                "This Idempotency-Key was already used for a different request.");
    }
    // Headers are not part of the record, so a repeated answer has none of its own.
    if (*stored) return ApiResponse{(*stored)->status, (*stored)->content_type, (*stored)->body, {}};
    in_flight_.insert(claim);
  }

  // Made after the lock is let go, since its destructor locks the same mutex, and destroyed after
  // the answer is stored, so a waiter never looks too early.
  ClaimRelease release(*this, claim);
  const IdempotencyReservation reservation(claim.first, claim.second, std::string(fingerprint),
                                           settings_.clock());
  Result<ApiResponse> answer = apply(reservation);
  // What went out is kept, replacing what the route kept with its change (the same answer, unless a
  // later step of the route changed it); a failure removes that, so a retry applies again.
  auto kept = keep_final_answer(reservation, answer);
  // The change itself has been applied, so its answer still goes out; only a repeat would apply it again.
  if (!kept) std::cerr << "kestrune-server: idempotency record not kept: " << kept.error() << '\n';
  return answer;
}

}  // namespace kestrune::sidecar
