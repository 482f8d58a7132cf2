/*
 * Answers what the program asks about an agent on behalf of the demo agent. The command line comes
 * from demo_agent_command, and one shared object without fields serves every caller through
 * demo_agent().
 */
#include "sidecar/agents/demo/demo_agent.h"

#include "sidecar/agents/agent_command.h"

namespace kestrune::sidecar {

namespace {

class DemoAgent final : public AgentAdapter {
 public:
  std::string id() const override { return "demo"; }
  std::string label() const override { return "Demo agent"; }
  AgentKind kind() const override { return AgentKind::demo; }
  std::string program_name() const override { return "kestrune-demo-agent"; }
  std::vector<std::string> version_probe(const std::string& executable) const override {
    return {executable, "--version"};
  }
  // The role is passed on and the last argument is ignored. The prompt is not among these
  // arguments because prompt_on_standard_input() says it arrives on standard input, so the two
  // methods have to stay in step.
  std::expected<std::vector<std::string>, std::string> arguments(const CliLaunch& launch,
                                                                 std::string_view role,
                                                                 const std::string&) const override {
    return demo_agent_command(launch.program, role, launch.model);
  }
  bool prompt_on_standard_input() const override { return true; }
  OutputForm output_form() const override { return OutputForm::text; }
  std::optional<std::string> instruction_file() const override { return std::nullopt; }
  // No model service is asked, so nothing is charged.
  std::optional<TokenPrice> price() const override { return TokenPrice{0, 0}; }
  std::optional<std::string> install_hint() const override { return std::nullopt; }
  std::optional<SessionFormat> session_format() const override { return std::nullopt; }
  std::optional<std::filesystem::path> session_folder() const override { return std::nullopt; }
  bool resumes_sessions() const override { return false; }
  bool resumes_only_in_own_folder() const override { return false; }
};

}  // namespace

// The object is built on the first call and lives until the program ends, so callers may keep the
// reference.
const AgentAdapter& demo_agent() {
  static const DemoAgent agent;
  return agent;
}

}  // namespace kestrune::sidecar
