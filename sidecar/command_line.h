// The server's command line: --port P --internal-token T.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestrune::sidecar {

struct CommandLine {
  std::uint16_t port = 0;  // 0 lets the system pick; the chosen port is printed at start
  std::string internal_token;
};

inline constexpr std::string_view usage_text =
    "usage: kestrune-server --port <0-65535> --internal-token <16 lower-case hexadecimal digits>";

// The program's arguments (without its name) copied out of the process's argument memory, where the
// value of --internal-token is then overwritten: ps and /proc/<pid>/cmdline, which every local
// account can read, show it masked from here on.
std::vector<std::string> take_arguments_hiding_token(int argc, char** argv);

// `arguments` excludes the program name. Each option exactly once, in either order, nothing else.
Result<CommandLine> parse_command_line(std::span<const std::string_view> arguments);

}  // namespace kestrune::sidecar
