/*
 * Answers one search over two stores, the audit record and the transcripts, as a single list.
 * list_activity checks the query parameters first, asks each wanted store for its matches, brings
 * both kinds of record into one JSON shape through entry_json, then sorts and cuts the merged
 * list. A failure in either store fails the whole answer, so a partial list is not passed off as
 * complete.
 */
#include "sidecar/routes/activity_routes.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sidecar/http/request_body.h"
#include "sidecar/store/audit_repository.h"
#include "sidecar/store/transcript_repository.h"

namespace kestrune::sidecar {

namespace {

constexpr std::int64_t default_entries = 100;
constexpr std::int64_t most_entries = 500;
constexpr std::size_t longest_activity_search = 1000;

struct ActivityEntry {
  std::string ts;
  std::int64_t order = 0;  // breaks ties of equal times: the later record first
  nlohmann::json json;
};

// adapter and entityId are left out of the object when there is none, rather than sent as null.
nlohmann::json entry_json(std::string id, std::string_view source, const std::string& type,
                          const std::optional<std::string>& adapter, const std::string& ts,
                          const std::optional<std::string>& entity_id, const std::string& content) {
  nlohmann::json entry = {
      {"id", std::move(id)}, {"source", source}, {"type", type}, {"ts", ts}, {"content", content}};
  if (adapter) entry["adapter"] = *adapter;
  if (entity_id) entry["entityId"] = *entity_id;
  return entry;
}

Result<ApiResponse> list_activity(Database& database, const ApiRequest& request) {
  auto limit = limit_query(request, default_entries, most_entries);
  if (!limit) return limit.error();
  auto source = choice_query(request, "type", {"audit", "transcript"});
  if (!source) return source.error();
  auto adapter = id_query(request, "adapter");
  if (!adapter) return adapter.error();
  std::string text;
  if (auto given = request.query.find("q"); given != request.query.end()) text = given->second;
  if (text.size() > longest_activity_search)
    return bad_request("q must be at most " + std::to_string(longest_activity_search) + " characters.");

  std::vector<ActivityEntry> entries;
  std::int64_t total = 0;
  // Without a type neither comparison excludes its store, so both are searched.
  if (*source != "transcript") {
    // Each store is asked for the full limit, since the newest entries may all come from one of
    // them. With a limit of 100 up to 200 entries are merged and 100 are kept, while total still
    // adds up what both stores reported.
    auto audit = AuditRepository(database).query({text, std::nullopt, *adapter, *limit});
    if (!audit) return failure(audit.error());
    total += audit->total;
    for (const AuditEntry& entry : audit->records) {
      const AuditEvent& event = entry.event;
      // The two stores number their records separately; the prefix keeps audit-7 and transcript-7
      // apart in one list.
      entries.push_back({entry.ts, entry.id,
                         entry_json("audit-" + std::to_string(entry.id), "audit", event.type, event.adapter,
                                    entry.ts, event.entity_id, event.content)});
    }
  }
  if (*source != "audit") {
    auto lines = TranscriptRepository(database).search({text, *adapter, *limit});
    if (!lines) return failure(lines.error());
    total += lines->total;
    for (const TranscriptLine& line : lines->records) {
      const TranscriptMessage& message = line.message;
      entries.push_back({message.ts, message.id,
                         entry_json("transcript-" + std::to_string(message.id), "transcript", message.role,
                                    line.adapter, message.ts, line.entity_id, message.content)});
    }
  }
  // Each source came newest first; the merged list is too, cut to the limit.
  std::ranges::stable_sort(entries, [](const ActivityEntry& left, const ActivityEntry& right) {
    // Times are compared as text, so both stores must write them in one format whose text order is
    // time order. If time and number are both equal, the stable sort keeps the audit entry first,
    // as it was added first.
    return left.ts != right.ts ? left.ts > right.ts : left.order > right.order;
  });
  if (entries.size() > static_cast<std::size_t>(*limit)) entries.resize(static_cast<std::size_t>(*limit));
  nlohmann::json data = nlohmann::json::array();
  for (ActivityEntry& entry : entries) data.push_back(std::move(entry.json));
  return ApiResponse::json({{"data", std::move(data)}, {"total", total}});
}

}  // namespace

std::vector<Route> activity_routes(const RouteContext& context) {
  // The handler keeps this reference, so the database must outlive the routes; the context need
  // not.
  Database& database = context.database;
  return {
      {HttpMethod::get, "/api/activity",
       [&database](const ApiRequest& request) { return list_activity(database, request); }},
  };
}

}  // namespace kestrune::sidecar
