/*
 * Appends corrections to a prompt as a dashed list in the order given; with none, no heading is
 * added either.
 */
#include "sidecar/runs/prompt_corrections.h"

namespace kestrune::sidecar {

std::string prompt_with_corrections(std::string prompt, const std::vector<Correction>& corrections) {
  if (corrections.empty()) return prompt;
  prompt += "\n\nCorrections from earlier reviews; follow them:";
  for (const Correction& correction : corrections) prompt += "\n- " + correction.instruction;
  return prompt;
}

}  // namespace kestrune::sidecar
