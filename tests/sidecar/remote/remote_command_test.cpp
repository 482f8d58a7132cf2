// The remote command line: whatever an argument holds, the remote shell gets it back as the same
// argument, and nothing in it runs.
#include "sidecar/remote/remote_command.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/subprocess.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The argument vector the shell hands printf, one NUL-terminated argument each.
std::vector<std::string> as_the_shell_reads_it(const std::string& line) {
  auto ran = platform::run_and_capture({"sh", "-c", line}, 10s);
  EXPECT_TRUE(ran && ran->status.code == 0) << line;
  std::vector<std::string> arguments;
  if (!ran) return arguments;
  std::string_view rest = ran->standard_output;
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

TEST(RemoteCommandLineTest, EveryArgumentReachesTheShellAsItWasAndNothingInItRuns) {
  TemporaryFolder folder;
  const fs::path touched = folder.path() / "touched";
  const std::string touch = "touch '" + touched.string() + "'";
  struct Case {
    const char* what;
    std::string argument;
  };
  const Case cases[] = {
      {"plain word", "hello"},
      {"blanks", "two  words\tand a tab"},
      {"single quotes", "it's 'quoted'"},
      {"only a quote", "'"},
      {"double quotes", "say \"hi\" \\\" \\\\"},
      {"command substitution", "$(" + touch + ")"},
      {"backticks", "`" + touch + "`"},
      {"variables and globs", "$HOME ${PATH} * ?"},
      {"separators", "a; " + touch + " && b || c | d & e"},
      {"newlines", "first\n" + touch + "\nlast\n"},
      {"leading dash", "-rf"},
      {"empty", ""},
      {"redirections", "> out < in 2>&1"},
      {"comment and tilde", "~ # not a comment"},
      {"non-ASCII", "Grüße ✓"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(shell_quoted(test.argument).front(), '\'') << test.what;
    std::vector<std::string> argv{"printf", "%s\\0", test.argument};
    EXPECT_EQ(as_the_shell_reads_it(remote_command_line(argv)), std::vector<std::string>{test.argument})
        << test.what;
  }
  // All of them in one line, as a run's command carries them.
  std::vector<std::string> all{"printf", "%s\\0"};
  for (const Case& test : cases) all.push_back(test.argument);
  EXPECT_EQ(as_the_shell_reads_it(remote_command_line(all)),
            std::vector<std::string>(all.begin() + 2, all.end()));
  EXPECT_FALSE(fs::exists(touched)) << "an argument ran as a command";
}

}  // namespace
}  // namespace kestrune::sidecar::testing
