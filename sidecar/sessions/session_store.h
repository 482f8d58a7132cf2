// Where an agent's CLI keeps the sessions it records, and in what form; each agent's adapter says
// so of its own, and found_sessions.h reads them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::sidecar {

// How the files of a store are laid out and written.
enum class SessionFormat {
  kestrune,  // <folder>/<id>.jsonl in this system's own form
  claude,    // <folder>/<encoded project folder>/<id>.jsonl
  codex,     // <folder>/YYYY/MM/DD/rollout-<time>-<id>.jsonl
  gemini,    // <folder>/<project name>/chats/session-<time>-<short id>.jsonl, beside .project_root
};

struct SessionStore {
  std::string adapter;
  std::filesystem::path folder;
  SessionFormat format = SessionFormat::kestrune;
};

// The folder the environment variable `variable` names, else `under_home` in the user's home; none
// when neither is set.
std::optional<std::filesystem::path> home_folder(const char* variable, const char* under_home);

}  // namespace kestrune::sidecar
