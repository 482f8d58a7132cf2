// Sessions of the agent CLIs found on this machine, where each CLI keeps them: claude's per-project
// transcripts, codex's dated rollout files and gemini's saved chats, all JSON Lines, under the
// user's home or where the CLI's own setting moves it. A KESTRUNE_<ADAPTER>_SESSIONS variable names
// a folder that takes the CLI's place, holding "<session id>.jsonl" files of this system's own form
// ({"type":"session",…} and {"type":"message",…} lines). Discovery only reads: lines that do not
// fit are skipped, links are not followed and reads are capped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/agents/agent_output.h"
#include "sidecar/sessions/session_store.h"

namespace kestrune::sidecar {

struct FoundMessage {
  std::string role;  // "user", "assistant" or "tool" (a tool's result)
  std::string content;
  std::optional<std::string> timestamp;
  std::optional<std::string> tool_name;
  std::optional<std::string> tool_input;  // JSON text of a tool call's input
};

struct FoundSession {
  std::string adapter;
  std::string id;
  SessionFormat format = SessionFormat::kestrune;
  std::optional<std::string> summary;
  std::string project_dir;
  std::optional<std::string> git_branch;
  std::int64_t message_count = 0;
  std::int64_t token_estimate = 0;
  // The running totals the CLI last wrote of the session, in the form its runs report them (codex's
  // token counts); what a run that resumes the session reports beyond them is that run's own.
  std::optional<AgentUsage> reported_usage;
  std::string started_at;
  std::string last_modified_at;
  std::string source_path;
  std::vector<FoundMessage> messages;
};

// Whether `id` has the form of the session ids of `format`: a UUID for the CLIs' own stores, a
// plain id for this system's form; never text that starts with '-'.
bool is_session_id(SessionFormat format, std::string_view id);

// The environment variable that names the folder taking the place of `adapter`'s own store.
std::string session_folder_variable(std::string_view adapter);
// Where the sessions of the agents that keep them are looked for under this process's environment.
std::vector<SessionStore> session_stores_from_environment();

// At most `limit` sessions, the latest changed first, without their messages; each read from its
// file's first and last lines only, so the counts of a long file are estimated from those.
std::vector<FoundSession> discover_sessions(const std::vector<SessionStore>& stores, std::size_t limit);
// The session with its messages; none when the adapter has no store, the id is not of its store's
// form or there is no such session.
std::optional<FoundSession> read_found_session(const std::vector<SessionStore>& stores,
                                               std::string_view adapter, std::string_view id);

}  // namespace kestrune::sidecar
