/*
 * Runs an agent tool once under limits on time and output and turns the outcome into a verdict
 * with one line of text. check_tool starts the process and judges how it ended;
 * check_tool_in_scratch_folder wraps it in a temporary folder that lives only as long as the
 * check. Nothing is kept between calls.
 */
#include "sidecar/agents/tool_check.h"

#include <cctype>
#include <cstdlib>

#include "platform/subprocess.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// The first line that holds more than blanks.
std::optional<std::string> first_line(std::string_view output) {
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    if (!line.empty()) return std::string(line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// 5000 ms reads "5 s", while 1500 ms stays "1500 ms", so no fraction is rounded away.
std::string check_duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

std::string capitalised(std::string text) {
  if (!text.empty()) text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
  return text;
}

}  // namespace

ToolCheck check_tool(const std::vector<std::string>& argv, const ToolCheckLimits& limits) {
  platform::CaptureOptions options;
  options.timeout = limits.timeout;
  options.stop_grace = limits.stop_grace;
  options.working_folder = limits.working_folder;
  options.output_limit = check_output_limit;
  auto run = platform::run_and_capture(argv, options);
  if (!run) return {false, capitalised(run.error())};

  // Many tools print their version on standard error.
  std::optional<std::string> line = first_line(run->standard_output);
  if (!line) line = first_line(run->standard_error);
  // The time-out is tested before the signal: a tool that overran is itself ended by a signal, and
  // would otherwise be reported as "Ended by signal 15." instead of as too slow.
  if (run->timed_out)
    return {false, "Stopped after " + check_duration_text(limits.timeout) + " without finishing."};
  if (run->status.signal) return {false, "Ended by signal " + std::to_string(*run->status.signal) + "."};
  int code = run->status.code.value_or(-1);
  if (code != 0) {
    std::string message = "Exited with status " + std::to_string(code);
    return {false, line ? message + ": " + *line : message + "."};
  }
  return {true, line.value_or("Exited with status 0.")};
}

ToolCheck check_tool_in_scratch_folder(const std::vector<std::string>& argv, const ToolCheckLimits& limits) {
  std::error_code error;
  // mkdtemp replaces the six X's in place, so afterwards the same string names the new folder.
  std::string pattern = (fs::temp_directory_path(error) / "kestrune-agent-check-XXXXXX").string();
  if (error || ::mkdtemp(pattern.data()) == nullptr) {
    return {false, "Cannot make a scratch folder for the check."};
  }
  ToolCheckLimits in_scratch = limits;
  in_scratch.working_folder = fs::path(pattern);
  ToolCheck check = check_tool(argv, in_scratch);
  // The verdict is already taken, so a failed removal goes into error and does not change it.
  fs::remove_all(pattern, error);
  return check;
}

}  // namespace kestrune::sidecar
