// Output as it is read from the agent's two streams, in lines.
#pragma once

#include <cstddef>
#include <string>

namespace kestrune::sidecar {

// A line longer than this is stored in pieces, so one endless line cannot fill memory.
inline constexpr std::size_t longest_line = 64 * 1024;

// What one read of a stream gave, kept whole rather than a string a line, as an agent may print
// millions of lines: whole lines, each with its line end, or one piece of a line (an overlong one's,
// or the last of a stream that ended without a line end).
struct OutputLines {
  bool output;  // standard output; else standard error
  std::string text;
};

}  // namespace kestrune::sidecar
