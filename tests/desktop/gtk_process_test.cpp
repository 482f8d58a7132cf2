// What needs a process of its own: starting without a session bus, a second start, opening with
// the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "desktop_harness.h"

namespace kestrune::desktop_testing {
namespace {

// Both paths come from macros that the build has to define as string literals.
const std::string probe = DESKTOP_PROBE;
const std::string install_desktop_entry = INSTALL_DESKTOP_ENTRY;

TEST(GtkShellProcess, TheApplicationStartsWithoutASessionBus) {
  // The address names a socket that does not exist, so connecting fails. Merely leaving the
  // variable out could let GIO find a bus some other way.
  ChildProcess app({probe}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrune-bus"},
                             {"KESTRUNE_PROBE_EXIT_WHEN_LOADED", "1"}});
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.wait_for_exit(), 0);
  const std::string output = app.output();
  // Searching for both lines as one string also checks that the tray is created directly before
  // the application reports ready.
  EXPECT_NE(output.find("tray: created\nready\n"), std::string::npos) << output;
  EXPECT_NE(output.find("loaded asset://localhost/index.html\n"), std::string::npos) << output;
}

TEST(GtkShellProcess, ASecondStartHandsItsCommandLineToTheFirstAndEnds) {
  ChildProcess first({probe});
  // The first process must be up before the second starts, or the second could take its place as
  // the running application.
  ASSERT_TRUE(first.wait_for_output("loaded asset://localhost/index.html\n")) << first.output();

  ChildProcess second({probe, "kestrune://auth/callback?code=abc", "--flag"});
  EXPECT_EQ(second.wait_for_exit(), 0);
  // The second start prints nothing, so it did not get as far as a tray or a page of its own.
  EXPECT_EQ(second.output(), "");
  // The whole command line arrives, program name included, while the deep-link line below holds
  // only the kestrune address and not --flag.
  EXPECT_TRUE(first.wait_for_output(
      "second-instance " + nlohmann::json({probe, "kestrune://auth/callback?code=abc", "--flag"}).dump() +
      "\n"))
      << first.output();
  EXPECT_TRUE(first.wait_for_output("deep-link [\"kestrune://auth/callback?code=abc\"]\n")) << first.output();

  // A further start is also the way to stop the first: its argument is handed over, and both
  // processes then end with 0.
  ChildProcess quitting({probe, "--probe-quit"});
  EXPECT_EQ(quitting.wait_for_exit(), 0);
  EXPECT_EQ(first.wait_for_exit(), 0);
}

TEST(GtkShellProcess, ARestartStartsTheProgramAgainWithoutItsDeepLinks) {
  const auto log = test_home().root / "restart.log";
  // The log is counted by lines below, so lines from an earlier run would spoil the result.
  std::filesystem::remove(log);
  ChildProcess first({probe, "--flag", "kestrune://auth/callback?code=abc"},
                     {{"KESTRUNE_PROBE_RESTART_LOG", log.string()}});
  ASSERT_TRUE(first.wait_for_output("restarting\n")) << first.output();
  EXPECT_EQ(first.wait_for_exit(), 0);
  // The new start is not our child: it reports through the log, and ends on its own.
  const std::string installed = std::filesystem::canonical(probe).string();
  // Two starts write two lines each, the arguments and "ended", so four lines mean that both are
  // done.
  ASSERT_TRUE(eventually([&] { return read_lines(log).size() == 4; }))
      << ::testing::PrintToString(read_lines(log));
  // The order matters too: the first run has ended before the second logs its arguments. The
  // second keeps --flag and loses the link, so a restart does not handle the same sign-in callback
  // twice.
  EXPECT_EQ(read_lines(log),
            (std::vector<std::string>{
                nlohmann::json({probe, "--flag", "kestrune://auth/callback?code=abc"}).dump(),
                "ended",
                nlohmann::json({installed, "--flag"}).dump(),
                "ended",
            }));
}

TEST(GtkShellProcess, AddressesAndFilesOpenWithTheSystemsDefaultProgram) {
  const auto file = test_home().root / "notes.txt";
  std::filesystem::create_directories(file.parent_path());
  { std::ofstream(file) << "notes"; }
  // Opening with the system does not need a running application, so run_app() is not called.
  GtkShell shell(page_source({}), {"desktop_tests"});
  const struct {
    std::string given;
    std::string opened;
  } cases[] = {
      {"https://example.invalid/page?x=1", "https://example.invalid/page?x=1"},
      // GIO hands a local file to the program as its path.
      {file.string(), file.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ASSERT_TRUE(shell.open_with_system(c.given).has_value());
    // The program that records the address is separate and may write its list later, so the list
    // is read until the entry shows up. Entries from other tests may be in it too.
    EXPECT_TRUE(eventually([&] {
      const auto opened = read_lines(test_home().opened_list);
      return std::find(opened.begin(), opened.end(), c.opened) != opened.end();
    })) << ::testing::PrintToString(read_lines(test_home().opened_list));
  }
  EXPECT_FALSE(shell.open_with_system("").has_value());
  // A scheme that no program handles must be reported as a failure.
  EXPECT_FALSE(shell.open_with_system("nosuchscheme-kestrune:thing").has_value());
}

TEST(DesktopEntry, MakesTheProgramTheHandlerOfKestruneLinks) {
  const auto root = test_home().root / "entry";
  // The space in the folder name makes the quotes in the Exec line necessary; unquoted, the path
  // would be split in two.
  const auto program = root / "my apps" / "kestrune";
  std::filesystem::create_directories(program.parent_path());
  { std::ofstream(program) << "#!/bin/sh\n"; }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // Both directories lie in the test's own folder, so the user's real entries stay untouched. The
  // query needs the same environment, or GIO would look elsewhere.
  const std::vector<std::pair<std::string, std::optional<std::string>>> environment{
      {"XDG_DATA_HOME", (root / "data").string()}, {"XDG_CONFIG_HOME", (root / "config").string()}};

  ChildProcess install({"/bin/bash", install_desktop_entry, program.string()}, environment);
  ASSERT_EQ(install.wait_for_exit(), 0) << install.output();
  const auto lines = read_lines(root / "data" / "applications" / "com.kestrune.desktop.desktop");
  // The launcher replaces %u with the one address being opened, which is how the link reaches the
  // program's command line.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Exec=\"" + program.string() + "\" %u"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "MimeType=x-scheme-handler/kestrune;"), lines.end());

  // GIO, which hands links to programs, now names the entry as the handler of the scheme.
  ChildProcess query({"gio", "mime", "x-scheme-handler/kestrune"}, environment);
  EXPECT_EQ(query.wait_for_exit(), 0);
  EXPECT_NE(query.output().find("com.kestrune.desktop.desktop"), std::string::npos) << query.output();
}

}  // namespace
}  // namespace kestrune::desktop_testing
