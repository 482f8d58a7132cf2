// The command line, and the executable as the host runs it.
#include "sidecar/command_line.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "sidecar/store/database.h"
#include "sidecar/store/migrations.h"
#include "sidecar/store/schema.h"
#include "tests/sidecar/support/child_process.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;

// Lets a test write the arguments as a braced list. The views point at string literals, so they
// stay valid after the vector is gone.
Result<CommandLine> parse(std::vector<std::string_view> arguments) { return parse_command_line(arguments); }

TEST(CommandLine, AcceptsPortAndToken) {
  auto parsed = parse({"--port", "17000", "--internal-token", "0123456789abcdef"});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->port, 17000);
  EXPECT_EQ(parsed->internal_token, "0123456789abcdef");
  // The options may come in either order, and port 0 is a valid value; the executable tests below
  // use it to get a free port from the system.
  auto reversed = parse({"--internal-token", "00000000ffffffff", "--port", "0"});
  ASSERT_TRUE(reversed) << reversed.error();
  EXPECT_EQ(reversed->port, 0);
}

TEST(CommandLine, RefusesAnythingElse) {
  // The port has to be plain digits up to 65535, so a sign, a trailing letter or an empty value is
  // refused. The token has to be exactly 16 lowercase hex digits: the cases have capitals, 15
  // digits, 17 digits and a final g. A repeated option, an unknown one and the --port=17000 form
  // are refused too.
  const std::vector<std::vector<std::string_view>> refused = {
      {},
      {"--port", "17000"},
      {"--internal-token", "0123456789abcdef"},
      {"--port", "17000", "--internal-token"},
      {"--port", "65536", "--internal-token", "0123456789abcdef"},
      {"--port", "-1", "--internal-token", "0123456789abcdef"},
      {"--port", "+80", "--internal-token", "0123456789abcdef"},
      {"--port", "80x", "--internal-token", "0123456789abcdef"},
      {"--port", "", "--internal-token", "0123456789abcdef"},
      {"--port", "17000", "--internal-token", "0123456789ABCDEF"},
      {"--port", "17000", "--internal-token", "0123456789abcde"},
      {"--port", "17000", "--internal-token", "0123456789abcdef0"},
      {"--port", "17000", "--internal-token", "0123456789abcdeg"},
      {"--port", "1", "--port", "2", "--internal-token", "0123456789abcdef"},
      {"--port", "17000", "--internal-token", "0123456789abcdef", "--verbose"},
      {"--port=17000", "--internal-token", "0123456789abcdef"},
  };
  for (const auto& arguments : refused) {
    std::string shown;
    for (std::string_view argument : arguments) shown += std::string(argument) + " ";
    EXPECT_FALSE(parse(arguments)) << shown;
  }
}

TEST(CommandLine, ErrorsNeverEchoTheToken) {
  // The capitals get the token refused, which is what produces an error text to search.
  auto refused = parse({"--port", "1", "--internal-token", "0123456789ABCDEF"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find("0123456789ABCDEF"), std::string::npos);
}

// Runs the built server as a child process. folder_ is a member while the child is a local of the
// test body, so the folder outlives the process object that uses it.
class ExecutableTest : public ::testing::Test {
 protected:
  // Points the child's data and front end at the temporary folder, so each test begins without
  // stored data and leaves nothing elsewhere.
  std::map<std::string, std::string> environment() const {
    return {{"KESTRUNE_DATA_DIR", (folder_.path() / "data").string()},
            {"KESTRUNE_FRONTEND_DIR", (folder_.path() / "dist").string()}};
  }
  TemporaryFolder folder_;
};

TEST_F(ExecutableTest, BadCommandLineExitsWithUsage) {
  const std::vector<std::vector<std::string>> refused = {
      {}, {"--port", "17000"}, {"--port", "17000", "--internal-token", "short"}, {"--help"}};
  for (const auto& arguments : refused) {
    ChildProcess server(KESTRUNE_SERVER_EXECUTABLE, arguments, environment());
    server.close_stdin();
    // Exit code 2 stands for a bad command line; a refused data folder ends with 1 further down.
    // --help counts as a bad command line as well.
    EXPECT_EQ(server.wait(), 2);
    EXPECT_NE(server.read_all_stderr().find("usage: kestrune-server --port"), std::string::npos);
  }
}

TEST_F(ExecutableTest, ServesAfterStandardInputClosesAndStopsOnSigterm) {
  write_frontend(folder_.path() / "dist");
  ChildProcess server(KESTRUNE_SERVER_EXECUTABLE,
                      {"--port", "0", "--internal-token", std::string(test_token)}, environment());
  // Waiting for this line keeps the first request from going out before the server listens, and it
  // is the only place to learn which port the system picked for 0.
  std::string ready = server.read_stdout_line();
  std::smatch port_match;
  // This has to be an ASSERT: without a match there is no port text, and std::stoi would throw on
  // the empty string.
  ASSERT_TRUE(std::regex_search(ready, port_match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)$)")))
      << ready;
  auto port = static_cast<std::uint16_t>(std::stoi(port_match[1]));

  // The host closes our standard input right after the start; that must change nothing.
  server.close_stdin();
  EXPECT_EQ(send_request(port, http::verb::get, "/api/health", bearer()).status, 200);
  // A token in the address is answered with a redirect, 303, and the request log checked below
  // must show *** in its place.
  EXPECT_EQ(send_request(port, http::verb::get, "/?_dt=" + std::string(test_token)).status, 303);
  // Each request is answered before the next is sent, so the log lines can be read in the same
  // order.
  std::string health_line = server.read_stdout_line();
  std::string page_line = server.read_stdout_line();
  EXPECT_TRUE(health_line.starts_with("GET /api/health 200 ")) << health_line;
  EXPECT_TRUE(page_line.starts_with("GET /?_dt=*** 303 ")) << page_line;

  server.send_signal(SIGTERM);
  // Zero means the signal led to an orderly exit; a process killed by SIGTERM would not have
  // returned a code of its own.
  EXPECT_EQ(server.wait(), 0);
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "data" / database_file_name));
}

TEST_F(ExecutableTest, ADataFolderOfANewerVersionIsRefused) {
  write_frontend(folder_.path() / "dist");
  const std::filesystem::path data = folder_.path() / "data";
  std::filesystem::create_directories(data);
  // One past the last known step, so the test keeps working as steps are added. With 7 as the last
  // version it would stamp 8.
  const int newer = schema_migrations().back().version + 1;
  {
    auto database = Database::open(data / database_file_name);
    ASSERT_TRUE(database) << database.error();
    // All known steps are applied first, so the extra row is the only thing that sets this
    // database apart from a usable one.
    ASSERT_TRUE(apply_migrations(**database, schema_migrations()));
    auto stamped = (*database)->with_connection([&](Connection& connection) {
      return connection.execute_script(
          "INSERT INTO schema_migrations (version, description, applied_at) VALUES (" +
          std::to_string(newer) + ", 'a later step', datetime('now'))");
    });
    ASSERT_TRUE(stamped) << stamped.error();
  }
  ChildProcess server(KESTRUNE_SERVER_EXECUTABLE,
                      {"--port", "0", "--internal-token", std::string(test_token)}, environment());
  server.close_stdin();
  // An empty line means that standard output ended without the ready line: the server refused
  // before it began to listen.
  EXPECT_EQ(server.read_stdout_line(), "");
  EXPECT_EQ(server.wait(), 1);
  std::string said = server.read_all_stderr();
  EXPECT_NE(said.find("written by a newer version of Kestrune"), std::string::npos) << said;
  // The message has to name the version it found as well, not only say that it is newer.
  EXPECT_NE(said.find(std::to_string(newer)), std::string::npos) << said;
}

}  // namespace
}  // namespace kestrune::sidecar::testing
