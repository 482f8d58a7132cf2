// The one place remote command lines are made. ssh hands the remote side a single line that the
// user's shell parses there, so an argument vector is turned into it with every argument quoted:
// nothing in a path, branch name or prompt can change what that shell runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

// `text` single-quoted for a POSIX shell, each quote inside written as '\''.
std::string shell_quoted(std::string_view text);

// The arguments, each quoted, joined by blanks: the remote shell runs argv[0] with the rest as
// its arguments, exactly as given.
std::string remote_command_line(const std::vector<std::string>& argv);

}  // namespace kestrune::sidecar
