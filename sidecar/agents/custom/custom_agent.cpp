/*
 * Wraps a user's agent record in the same adapter interface the built-in tools use. Most answers
 * are read straight from the record; the argument template decides both the command line and the
 * way the prompt is delivered. Sessions, price and install hint are reported as absent.
 */
#include "sidecar/agents/custom/custom_agent.h"

#include "sidecar/agents/agent_command.h"

namespace kestrune::sidecar {

namespace {

class CustomAgentAdapter final : public AgentAdapter {
 public:
  // `agent_` is declared before `prompt_in_arguments_` and so is initialised first; the template
  // is read from the member because the parameter has been moved from. Swapping the two fields
  // would break this.
  explicit CustomAgentAdapter(CustomAgent agent)
      : agent_(std::move(agent)), prompt_in_arguments_(template_places_prompt(agent_.args_template)) {}

  std::string id() const override { return agent_.id; }
  std::string label() const override { return agent_.display_name; }
  AgentKind kind() const override { return AgentKind::custom; }
  std::string program_name() const override { return agent_.command; }
  std::vector<std::string> version_probe(const std::string& executable) const override {
    std::vector<std::string> argv{executable};
    // A record without health check arguments is probed with "--version"; a stored empty list is
    // kept as it is and runs the program bare.
    std::vector<std::string> arguments =
        agent_.health_check_args.value_or(std::vector<std::string>{"--version"});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  std::expected<std::vector<std::string>, std::string> arguments(const CliLaunch& launch, std::string_view,
                                                                 const std::string& prompt) const override {
    // Checked again at launch, before the template is filled in, so an unknown marker ends in an
    // error and no command.
    if (auto unknown = unknown_template_marker(agent_.args_template))
      return std::unexpected("The custom agent \"" + agent_.display_name + "\" has an unknown marker " +
                             *unknown + ".");
    auto command = custom_agent_command(launch.program, agent_.args_template, prompt, launch.model);
    if (!command) return std::unexpected(command.error());
    return std::move(command->argv);
  }
  // The prompt is an argument only where the template places it.
  bool prompt_on_standard_input() const override { return !prompt_in_arguments_; }
  // Any format other than "json" or "ndjson" is read as plain text.
  OutputForm output_form() const override {
    if (agent_.output_format == "json") return OutputForm::json;
    if (agent_.output_format == "ndjson") return OutputForm::ndjson;
    return OutputForm::text;
  }
  std::optional<std::string> instruction_file() const override { return agent_.context_file; }
  // What the user's tool costs is not known here.
  std::optional<TokenPrice> price() const override { return std::nullopt; }
  std::optional<std::string> install_hint() const override { return std::nullopt; }
  std::optional<SessionFormat> session_format() const override { return std::nullopt; }
  std::optional<std::filesystem::path> session_folder() const override { return std::nullopt; }
  bool resumes_sessions() const override { return false; }
  bool resumes_only_in_own_folder() const override { return false; }

 private:
  CustomAgent agent_;
  // Worked out once from the template, which does not change during the adapter's life.
  bool prompt_in_arguments_;
};

}  // namespace

// The caller owns the adapter, which keeps its own record; a later change to the stored one does
// not reach it.
std::unique_ptr<AgentAdapter> custom_agent_adapter(CustomAgent agent) {
  return std::make_unique<CustomAgentAdapter>(std::move(agent));
}

}  // namespace kestrune::sidecar
