// The messages of agent runs' transcripts: the agent's output lines and the system's notes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct TranscriptMessage {
  std::int64_t id = 0;
  std::string role;  // "agent" for the agent's output, "system" for everything else
  std::string content;
  std::string ts;
};

// For the runner, inside the transaction that stores a batch of output.
Result<void> append_transcript_message(Connection& connection, std::string_view run_id, std::string_view role,
                                       std::string_view content, std::string_view ts);

class TranscriptRepository {
 public:
  explicit TranscriptRepository(Database& database) : database_(database) {}

  // The run's latest `limit` messages, oldest first.
  Result<std::vector<TranscriptMessage>> latest(std::string_view run_id, std::int64_t limit);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
