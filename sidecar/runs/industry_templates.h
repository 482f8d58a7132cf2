// The industry templates a project may choose: compliance guardrails added to its agents' prompts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::sidecar {

struct IndustryTemplate {
  std::string_view id;
  std::string_view label;
  std::string_view description;
  // Written after a run's prompt: the invariants that always hold, then the checks that apply
  // only when the task touches the surface they name.
  std::string_view guardrails;
};

std::span<const IndustryTemplate> industry_templates();
const IndustryTemplate* find_industry_template(std::string_view id);

// The prompt with the template's guardrails after it; unchanged for an id that names no template.
std::string prompt_with_guardrails(std::string prompt, const std::optional<std::string>& template_id);

}  // namespace kestrune::sidecar
