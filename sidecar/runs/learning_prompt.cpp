/*
 * Appends a fixed request for commentary to the prompt, unless the role is on a short list of
 * exceptions.
 */
#include "sidecar/runs/learning_prompt.h"

#include <algorithm>
#include <array>

namespace kestrune::sidecar {

namespace {

// A role not listed here gets the request, even an unknown one, so a new role whose output must
// stay free of headings has to be added.
constexpr std::array<std::string_view, 5> roles_without_commentary = {"spec", "test_spec", "security_spec",
                                                                      "chat", "paper_analysis"};

constexpr std::string_view learning_request =
    "\n\nLearning mode is on: a person is watching to learn from your work. As you work, explain it in "
    "your output under these bold headings, each on a line of its own followed by a short text:\n"
    "**What You Are Building**\n"
    "**Approach**\n"
    "**What Changed** (when you are done: a list of what you changed)";

}  // namespace

std::string with_learning_request(std::string prompt, std::string_view role) {
  if (std::ranges::find(roles_without_commentary, role) != roles_without_commentary.end()) return prompt;
  prompt += learning_request;
  return prompt;
}

}  // namespace kestrune::sidecar
