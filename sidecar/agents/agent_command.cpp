/*
 * Builds the argument vectors that start custom agents and the demo agent, and finds unknown
 * markers in templates. custom_agent_command fills each template element through substituted and
 * records, by template_places_prompt, whether the prompt is already among the arguments.
 * unknown_template_marker only inspects: filling does not call it, and copies an unknown marker
 * through as plain text.
 */
#include "sidecar/agents/agent_command.h"

#include <algorithm>

namespace kestrune::sidecar {

namespace {

constexpr std::string_view prompt_marker = "{{prompt}}";
constexpr std::string_view model_marker = "{{model}}";

// One left-to-right pass, so marker-like text inside the prompt or the model is never replaced.
std::string substituted(std::string_view element, const std::string& prompt, const std::string& model) {
  std::string result;
  result.reserve(element.size() + prompt.size());
  // With the prompt "use {{model}}", the element "-p={{prompt}}" becomes "-p=use {{model}}":
  // inserted text goes straight to the result and is not scanned again.
  while (!element.empty()) {
    if (element.starts_with(prompt_marker)) {
      result += prompt;
      element.remove_prefix(prompt_marker.size());
    } else if (element.starts_with(model_marker)) {
      result += model;
      element.remove_prefix(model_marker.size());
    } else {
      result += element.front();
      element.remove_prefix(1);
    }
  }
  return result;
}

void add_model(std::vector<std::string>& arguments, const std::optional<std::string>& model) {
  if (!model || model->empty()) return;
  arguments.push_back("--model");
  arguments.push_back(*model);
}

}  // namespace

std::expected<CustomAgentCommand, std::string> custom_agent_command(
    const std::string& command, const std::vector<std::string>& args_template, const std::string& prompt,
    const std::optional<std::string>& model) {
  CustomAgentCommand made{{command}, template_places_prompt(args_template)};
  for (const std::string& element : args_template) {
    // Only an element that is exactly the marker is dropped; "--model={{model}}" without a model
    // stays, as "--model=".
    if (element == model_marker && (!model || model->empty())) continue;
    made.argv.push_back(substituted(element, prompt, model.value_or("")));
    // The extra one is the closing NUL: 131071 bytes pass, 131072 are refused.
    if (made.argv.back().size() + 1 > longest_argument)
      return std::unexpected(
          "The prompt is too long for the agent's command line: one argument may hold at most " +
          std::to_string(longest_argument - 1) + " bytes, and this one holds " +
          std::to_string(made.argv.back().size()) +
          ". Leave {{prompt}} out of the agent's arguments so that it reads the prompt on "
          "standard input.");
  }
  return made;
}

bool template_places_prompt(const std::vector<std::string>& args_template) {
  return std::ranges::any_of(args_template,
                             [](const std::string& element) { return element.contains(prompt_marker); });
}

std::vector<std::string> demo_agent_command(const std::string& program, std::string_view role,
                                            const std::optional<std::string>& model) {
  std::vector<std::string> arguments{program, "--role", std::string(role)};
  add_model(arguments, model);
  return arguments;
}

std::optional<std::string> unknown_template_marker(const std::vector<std::string>& args_template) {
  for (const std::string& element : args_template) {
    std::size_t open = element.find("{{");
    while (open != std::string::npos) {
      std::size_t close = element.find("}}", open + 2);
      // An unclosed "{{" is no marker; the scan goes on with the next element.
      if (close == std::string::npos) break;
      // In "a{{x}}", open is 1 and close is 4, so the length is 5 and the marker "{{x}}".
      std::string_view marker = std::string_view(element).substr(open, close + 2 - open);
      // The comparison is exact, so "{{ prompt }}" with its spaces is reported as unknown.
      if (marker != prompt_marker && marker != model_marker) return std::string(marker);
      open = element.find("{{", close + 2);
    }
  }
  return std::nullopt;
}

}  // namespace kestrune::sidecar
