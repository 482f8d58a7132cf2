// The messages of agent runs' transcripts: the agent's output lines and the system's notes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

struct TranscriptMessage {
  std::int64_t id = 0;
  std::string role;  // "agent" for the agent's output, "system" for everything else
  std::string content;
  std::string ts;
};

// A transcript line with what it belongs to, as a search across every run finds it.
struct TranscriptLine {
  TranscriptMessage message;
  std::string run_id;
  std::optional<std::string> adapter;  // the run's agent; none for a run that is no longer kept
  std::string entity_id;               // the task or other record the run worked for, else the run
};

struct TranscriptSearch {
  // Found, without regard to case, in the role, the content or the entity id; empty matches all.
  std::string text;
  std::optional<std::string> adapter;
  std::int64_t limit = 50;
};

// For the runner, inside the transaction that stores a batch of output.
Result<void> append_transcript_message(Connection& connection, std::string_view run_id, std::string_view role,
                                       std::string_view content, std::string_view ts);

class TranscriptRepository {
 public:
  explicit TranscriptRepository(Database& database) : database_(database) {}

  // The run's latest `limit` messages, oldest first.
  Result<std::vector<TranscriptMessage>> latest(std::string_view run_id, std::int64_t limit);
  // Matching lines of every run, newest first; `total` counts every match.
  Result<Page<TranscriptLine>> search(const TranscriptSearch& search);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
