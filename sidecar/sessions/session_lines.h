// The lines of one session file, read in the form its CLI writes them. Each reader takes the lines
// it knows and passes over the rest, so a CLI's bookkeeping lines, a line of another version and
// a line cut short cost nothing but themselves.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sidecar/agents/output_json.h"
#include "sidecar/sessions/found_sessions.h"

namespace kestrune::sidecar {

// How many times larger a whole file is than the part of it read: in lines, and in bytes.
struct SessionScale {
  double lines = 1;
  double bytes = 1;
};

class SessionLines {
 public:
  explicit SessionLines(SessionFormat format) : format_(format) {}

  void read(const output_json::Json& line);

  // The session the lines described: its messages in file order, the first user message as its
  // summary when no line gave one, and its tokens as recorded (else estimated from its text).
  // None when no line named the project folder. When only a part of the file was read, `scale`
  // is how many times larger the whole is: the messages and the tokens recorded per message grow
  // by its lines, the tokens estimated from the text by its bytes.
  std::optional<FoundSession> session(SessionScale scale = {}) const;

  // What a caller knows from outside the lines: gemini keeps the project folder beside the chats.
  void set_project_dir(std::string folder) { session_.project_dir = std::move(folder); }

 private:
  // Adds `message`; a record written again (gemini rewrites a reply as its tool calls go on)
  // takes the place of what it said before.
  void add(FoundMessage message, const std::string& record = {});
  void replace_record(const std::string& record);
  // The first absolute folder named wins, and the branch named with it.
  void describe(const std::optional<std::string>& folder, const std::optional<std::string>& branch);

  void read_kestrune(const output_json::Json& line);
  void read_claude(const output_json::Json& line);
  void read_codex(const output_json::Json& line);
  void read_gemini(const output_json::Json& line);

  SessionFormat format_;
  FoundSession session_;
  std::vector<std::string> record_of_message_;                  // parallel to session_.messages
  std::map<std::string, std::string, std::less<>> tool_names_;  // a call's id to its tool
  std::map<std::string, std::int64_t, std::less<>> tokens_by_record_;
  std::optional<std::int64_t> recorded_total_;  // the CLI's own running total, the latest read
};

}  // namespace kestrune::sidecar
