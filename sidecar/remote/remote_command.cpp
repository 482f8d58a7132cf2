/*
 * Builds the line by quoting each argument on its own and joining the results, so an empty
 * argument still arrives, as '', and "it's" is sent as 'it'\''s'.
 */
#include "sidecar/remote/remote_command.h"

namespace kestrune::sidecar {

std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  quoted.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string remote_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& argument : argv) {
    if (!line.empty()) line += ' ';
    line += shell_quoted(argument);
  }
  return line;
}

}  // namespace kestrune::sidecar
