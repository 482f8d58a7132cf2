/*
 * Stores, lists and removes sealed provider keys, one row per provider. The nonce and sealed text
 * are written as they arrive, and list selects neither of them, so its entries tell only which
 * providers have a key and since when.
 */
#include "sidecar/store/provider_key_repository.h"

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

Result<std::vector<ProviderKeyEntry>> ProviderKeyRepository::list() {
  return database_.with_connection([](Connection& connection) -> Result<std::vector<ProviderKeyEntry>> {
    // The table's CHECK also admits 'together', which takes rank 6 through ELSE. A further
    // provider needs its own rank here, or it would tie with that one.
    auto statement = connection.prepare(
        "SELECT provider, configured_at FROM provider_keys ORDER BY CASE provider"
        " WHEN 'openai' THEN 1 WHEN 'anthropic' THEN 2 WHEN 'google' THEN 3 WHEN 'mistral' THEN 4"
        " WHEN 'groq' THEN 5 ELSE 6 END");
    if (!statement) return failure(statement.error());
    return collect_rows(*statement, [](Statement& row) {
      return ProviderKeyEntry{row.text(0), row.text(1)};
    });
  });
}

Result<void> ProviderKeyRepository::store(std::string_view provider, const SealedKey& key) {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    // Nonce and sealed text change in one statement, so a row never pairs one key's nonce with
    // another key's text.
    auto statement = connection.prepare(
        "INSERT INTO provider_keys (provider, nonce, sealed, configured_at) VALUES (?1, ?2, ?3, ?4)"
        " ON CONFLICT (provider) DO UPDATE SET nonce = excluded.nonce, sealed = excluded.sealed,"
        " configured_at = excluded.configured_at");
    if (!statement) return failure(statement.error());
    return statement->bind(provider, key.nonce, key.sealed, now_iso8601()).run();
  });
}

Result<bool> ProviderKeyRepository::remove(std::string_view provider) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    auto statement = connection.prepare("DELETE FROM provider_keys WHERE provider = ?1");
    if (!statement) return failure(statement.error());
    if (auto removed = statement->bind(provider).run(); !removed) return failure(removed.error());
    // Read in the same callback, before another statement on this connection can replace the
    // count.
    return connection.changes() > 0;
  });
}

}  // namespace kestrune::sidecar
