// Sessions of the agent CLIs found on this machine: one JSON Lines file per session, in a folder
// named per adapter by an environment variable (none by default, so nothing is looked at unless
// the user asks). A file "<session id>.jsonl" holds a line {"type":"session","projectDir",
// "gitBranch","summary"} and lines {"type":"message","role","content","timestamp","toolName"};
// lines that do not fit are skipped, links are not followed and reads are capped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

struct SessionFolder {
  std::string adapter;
  std::filesystem::path folder;
};

struct FoundMessage {
  std::string role;
  std::string content;
  std::optional<std::string> timestamp;
  std::optional<std::string> tool_name;
};

struct FoundSession {
  std::string adapter;
  std::string id;
  std::optional<std::string> summary;
  std::string project_dir;
  std::optional<std::string> git_branch;
  std::int64_t message_count = 0;
  std::int64_t token_estimate = 0;
  std::string started_at;
  std::string last_modified_at;
  std::string source_path;
  std::vector<FoundMessage> messages;
};

// The environment variable that names the folder of `adapter`'s sessions.
std::string session_folder_variable(std::string_view adapter);
// The folders the environment names, for claude, gemini and codex.
std::vector<SessionFolder> session_folders_from_environment();

// At most `limit` sessions, the latest changed first, without their messages.
std::vector<FoundSession> discover_sessions(const std::vector<SessionFolder>& folders, std::size_t limit);
// The session with its messages; none when the adapter has no folder, the id is not a plain id or
// there is no such session.
std::optional<FoundSession> read_found_session(const std::vector<SessionFolder>& folders,
                                               std::string_view adapter, std::string_view id);

}  // namespace kestrune::sidecar
