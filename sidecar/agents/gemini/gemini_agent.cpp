/*
 * Describes the gemini command-line tool as an agent: how to probe and start it, which form its
 * output has and where its sessions lie. The arguments come from gemini_arguments and the session
 * folder is looked up on each call, so the one shared object needs no fields.
 */
#include "sidecar/agents/gemini/gemini_agent.h"

namespace kestrune::sidecar {

namespace {

class GeminiAgent final : public AgentAdapter {
 public:
  std::string id() const override { return "gemini"; }
  std::string label() const override { return "Gemini"; }
  AgentKind kind() const override { return AgentKind::cli; }
  std::string program_name() const override { return "gemini"; }
  std::vector<std::string> version_probe(const std::string& executable) const override {
    return {executable, "--version"};
  }
  // The role and the last argument play no part here. A launch that resumes a session gets an
  // error text instead of arguments when the session id is not a UUID.
  std::expected<std::vector<std::string>, std::string> arguments(const CliLaunch& launch, std::string_view,
                                                                 const std::string&) const override {
    return gemini_arguments(launch);
  }
  bool prompt_on_standard_input() const override { return true; }
  OutputForm output_form() const override { return OutputForm::gemini_stream; }
  std::optional<std::string> instruction_file() const override { return "GEMINI.md"; }
  std::optional<TokenPrice> price() const override { return TokenPrice{1.25, 10}; }
  std::optional<std::string> install_hint() const override { return "npm install -g @google/gemini-cli"; }
  std::optional<SessionFormat> session_format() const override { return SessionFormat::gemini; }
  std::optional<std::filesystem::path> session_folder() const override {
    // GEMINI_CLI_HOME stands for the user's home, in which gemini keeps its .gemini folder.
    auto home = home_folder("GEMINI_CLI_HOME", "");
    // Without a home no folder is answered, rather than a path relative to the current one. A home
    // of /home/u gives /home/u/.gemini/tmp.
    if (!home) return std::nullopt;
    return *home / ".gemini" / "tmp";
  }
  bool resumes_sessions() const override { return true; }
  // gemini looks for a session among those of the folder it runs in.
  bool resumes_only_in_own_folder() const override { return true; }
};

}  // namespace

const AgentAdapter& gemini_agent() {
  static const GeminiAgent agent;
  return agent;
}

}  // namespace kestrune::sidecar
