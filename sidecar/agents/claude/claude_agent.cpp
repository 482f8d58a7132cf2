/*
 * Describes claude to the registry through the common adapter interface: how it is probed and
 * started, how its output is read and where its sessions lie. The class holds no data, so one
 * shared constant instance serves all callers. Building the command line is left to
 * claude_arguments.
 */
#include "sidecar/agents/claude/claude_agent.h"

namespace kestrune::sidecar {

namespace {

class ClaudeAgent final : public AgentAdapter {
 public:
  std::string id() const override { return "claude"; }
  std::string label() const override { return "Claude"; }
  AgentKind kind() const override { return AgentKind::cli; }
  std::string program_name() const override { return "claude"; }
  std::vector<std::string> version_probe(const std::string& executable) const override {
    return {executable, "--version"};
  }
  // The two unnamed parameters go unused; the prompt travels on standard input instead of in the
  // arguments.
  std::expected<std::vector<std::string>, std::string> arguments(const CliLaunch& launch, std::string_view,
                                                                 const std::string&) const override {
    return claude_arguments(launch);
  }
  bool prompt_on_standard_input() const override { return true; }
  OutputForm output_form() const override { return OutputForm::claude_stream; }
  std::optional<std::string> instruction_file() const override { return "CLAUDE.md"; }
  std::optional<TokenPrice> price() const override { return TokenPrice{3, 15}; }
  std::optional<std::string> install_hint() const override {
    return "npm install -g @anthropic-ai/claude-code";
  }
  std::optional<SessionFormat> session_format() const override { return SessionFormat::claude; }
  std::optional<std::filesystem::path> session_folder() const override {
    auto home = home_folder("CLAUDE_CONFIG_DIR", ".claude");
    // Without a home folder there is nothing to append "projects" to, so callers must handle an
    // empty result.
    if (!home) return std::nullopt;
    return *home / "projects";
  }
  bool resumes_sessions() const override { return true; }
  // claude finds a session by its id from any folder.
  bool resumes_only_in_own_folder() const override { return false; }
};

}  // namespace

// Built on the first call and alive until the program ends, which keeps the pointer in the
// registry's table valid.
const AgentAdapter& claude_agent() {
  static const ClaudeAgent agent;
  return agent;
}

}  // namespace kestrune::sidecar
