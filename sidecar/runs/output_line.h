// A line of a run's output as it is read from the agent's two streams.
#pragma once

#include <cstddef>
#include <string>

namespace kestrune::sidecar {

// A line longer than this is stored in pieces, so one endless line cannot fill memory.
inline constexpr std::size_t longest_line = 64 * 1024;

struct OutputLine {
  bool output;  // standard output; else standard error
  std::string text;
};

}  // namespace kestrune::sidecar
