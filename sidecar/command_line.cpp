/*
 * Reads the port and the internal token from the program's arguments.
 * `take_arguments_hiding_token` copies the arguments before it overwrites the token in `argv`, so
 * the copies are the ones to parse. `parse_command_line` takes them as pairs of option and value
 * and reports the first problem it meets.
 */
#include "sidecar/command_line.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kestrune::sidecar {

namespace {

// `std::from_chars` reports a value too large for 16 bits as an error, so 65535 passes and 65536
// does not. The digit check turns away signs and spaces; 0 is allowed.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

bool valid_token(std::string_view text) {
  return text.size() == 16 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::vector<std::string> take_arguments_hiding_token(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // Stopping one short of the end means an option without a value never leads to a read past the
  // arguments. A repeated option has its value hidden too.
  for (int index = 1; index + 1 < argc; ++index) {
    if (std::string_view(argv[index]) != "--internal-token") continue;
    for (char* c = argv[index + 1]; *c != '\0'; ++c) *c = '*';
  }
  return arguments;
}

Result<CommandLine> parse_command_line(std::span<const std::string_view> arguments) {
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
  // An option and its value are stepped over together, so in "--port --port" the second word is
  // read as a value and refused as a port.
  for (std::size_t index = 0; index < arguments.size(); index += 2) {
    std::string_view option = arguments[index];
    if (option != "--port" && option != "--internal-token") {
      return failure("unknown argument '" + std::string(option) + "'");
    }
    if (index + 1 >= arguments.size()) return failure(std::string(option) + " needs a value");
    std::string_view value = arguments[index + 1];
    if (option == "--port") {
      if (port) return failure("--port is given twice");
      port = parse_port(value);
      if (!port) return failure("--port must be a number from 0 to 65535");
    } else {
      if (token) return failure("--internal-token is given twice");
      // The value itself is not echoed: it is a secret.
      if (!valid_token(value)) return failure("--internal-token must be 16 lower-case hexadecimal digits");
      token = std::string(value);
    }
  }
  if (!port) return failure("--port is missing");
  if (!token) return failure("--internal-token is missing");
  return CommandLine{*port, *token};
}

}  // namespace kestrune::sidecar
