// The ids the agent CLIs give their sessions. A session's id comes from a file's name or line that
// anyone could have written, and goes back to the CLI on its command line when the session is
// resumed, so it is checked both when it is read and when it is handed over.
#pragma once

#include <string_view>

namespace kestrune::sidecar {

// A UUID in its text form ("01a2849c-3ccf-7861-9f51-b060030ba2de"): how claude, codex and gemini
// name their sessions. It never starts with '-', so no CLI can take it for an option.
bool is_cli_session_id(std::string_view id);

}  // namespace kestrune::sidecar
