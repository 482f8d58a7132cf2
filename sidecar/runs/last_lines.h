// The last lines of a stream that say something, kept to quote when the run fails. Each line
// takes the place of the oldest, so an agent that prints millions of lines costs a copy a line.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune::sidecar {

class LastLines {
 public:
  // Keeps `line` without its line end and trailing spaces, cut to a readable length, unless it
  // is blank.
  void remember(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
      line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;
    lines_[remembered_ % lines_.size()].assign(line.substr(0, 500));
    ++remembered_;
  }
  bool empty() const { return remembered_ == 0; }
  // The lines kept, oldest first, one a line.
  std::string joined() const {
    std::string said;
    for (std::size_t at = remembered_ > lines_.size() ? remembered_ - lines_.size() : 0; at < remembered_;
         ++at)
      said += (said.empty() ? "" : "\n") + lines_[at % lines_.size()];
    return said;
  }

 private:
  std::array<std::string, 3> lines_;
  std::size_t remembered_ = 0;
};

}  // namespace kestrune::sidecar
