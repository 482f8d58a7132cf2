/*
 * Describes codex to the registry through the common adapter interface, from the version probe to
 * the folder of its recorded sessions. It keeps no state of its own, so a single constant instance
 * is shared. Launch arguments come from codex_arguments, which also decides what is refused.
 */
#include "sidecar/agents/codex/codex_agent.h"

namespace kestrune::sidecar {

namespace {

class CodexAgent final : public AgentAdapter {
 public:
  std::string id() const override { return "codex"; }
  std::string label() const override { return "Codex"; }
  AgentKind kind() const override { return AgentKind::cli; }
  std::string program_name() const override { return "codex"; }
  std::vector<std::string> version_probe(const std::string& executable) const override {
    return {executable, "--version"};
  }
  // Only the launch matters here: the prompt parameter is ignored because codex reads it from
  // standard input.
  std::expected<std::vector<std::string>, std::string> arguments(const CliLaunch& launch, std::string_view,
                                                                 const std::string&) const override {
    return codex_arguments(launch);
  }
  bool prompt_on_standard_input() const override { return true; }
  OutputForm output_form() const override { return OutputForm::codex_json; }
  std::optional<std::string> instruction_file() const override { return "AGENTS.md"; }
  std::optional<TokenPrice> price() const override { return TokenPrice{1.1, 4.4}; }
  std::optional<std::string> install_hint() const override { return "npm install -g @openai/codex"; }
  std::optional<SessionFormat> session_format() const override { return SessionFormat::codex; }
  // CODEX_HOME and ".codex" are what home_folder works from; when it finds no folder, the result
  // is empty and not a relative "sessions" path.
  std::optional<std::filesystem::path> session_folder() const override {
    auto home = home_folder("CODEX_HOME", ".codex");
    if (!home) return std::nullopt;
    return *home / "sessions";
  }
  bool resumes_sessions() const override { return true; }
  // codex finds a session by its id from any folder.
  bool resumes_only_in_own_folder() const override { return false; }
};

}  // namespace

// The registry stores this object's address, so it has to be a static that outlives every call.
const AgentAdapter& codex_agent() {
  static const CodexAgent agent;
  return agent;
}

}  // namespace kestrune::sidecar
