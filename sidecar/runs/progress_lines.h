// Lines of an agent's output that say where it stands rather than what it answers: its reasoning
// ("Thinking: ...") and its steps ("Step 2: ..."). The runner also sends them as events of their
// own; a mission's result leaves them out.
#pragma once

#include <string_view>

namespace kestrune::sidecar {

enum class ProgressKind { none, reasoning, step };

struct ProgressLine {
  ProgressKind kind = ProgressKind::none;
  std::string_view text;  // what the event carries: the reasoning after its mark, the whole step line
};

inline ProgressLine progress_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  constexpr std::string_view thinking = "Thinking: ";
  if (line.starts_with(thinking) && line.size() > thinking.size())
    return {ProgressKind::reasoning, line.substr(thinking.size())};
  constexpr std::string_view step = "Step ";
  if (line.starts_with(step)) {
    std::size_t digits = line.find_first_not_of("0123456789", step.size());
    if (digits != std::string_view::npos && digits > step.size() && line.substr(digits).starts_with(": "))
      return {ProgressKind::step, line};
  }
  return {};
}

}  // namespace kestrune::sidecar
