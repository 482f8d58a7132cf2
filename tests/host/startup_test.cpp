/*
 * Exercises the host's start-up steps against real scripts, files, sockets and a child process. It
 * covers taking PATH from the login shell, opening the log, choosing and remembering a loopback
 * port, the order of registrations, context creation with deep stack use and the exit code when
 * start-up fails. Scratch files live in a TestFolder, while HOME, SHELL and PATH are replaced
 * through ScopedEnvironment, which puts the old values back when a scope ends. The environment
 * belongs to the whole process, so these tests count on running one after another within it.
 */
#include "host/startup.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/subprocess.h"
#include "test_folder.h"

namespace kestrune::host {
namespace {

using kestrune::testing::read_file;
using kestrune::testing::TestFolder;
using ::testing::HasSubstr;

// Holds one variable at a value, or absent, for the life of the object. Guards on the same name
// may nest: they are destroyed in reverse order, so each puts back what it found.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before set() runs, because setenv or unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnvironment() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    // An absent value removes the variable, which is not the same as setting it to empty text. The
    // 1 lets setenv replace a value that already exists.
    value ? ::setenv(name_, value->c_str(), 1) : ::unsetenv(name_);
  }
  // Only the pointer is kept, so the name must outlive the guard; the string literals used here
  // do.
  const char* name_;
  // Stays empty when the variable did not exist, so that the destructor removes it again.
  std::optional<std::string> old_;
};

TEST(LoginShellPath, OnlyAListOfAbsoluteFoldersFromASuccessfulShellReplacesPath) {
  TestFolder folder;
  const std::string original_path = "/original/bin:/usr/bin:/bin";
  // A login shell with its own PATH that runs the command it is given, as a real one would.
  const auto login_shell = [](const std::string& profile) {
    // $3 is the command text, since the shell is called with -l, -c and the command. The profile
    // text runs before that command, so what it prints comes ahead of the answer.
    return "PATH=/login/bin:/usr/bin:/bin; export PATH\n" + profile + "/bin/sh -c \"$3\"\n";
  };
  const struct {
    const char* name;
    std::optional<std::string> shell_script;  // absent: SHELL names no program of this test
    std::optional<std::string> shell_value;   // absent with no script: SHELL unset
    std::string expected_path;
  } cases[] = {
      {"plain answer", login_shell(""), {}, "/login/bin:/usr/bin:/bin"},
      {"a banner of the profile is not part of it",
       login_shell("echo 'Welcome!'\necho\n"),
       {},
       "/login/bin:/usr/bin:/bin"},
      // fish prints its PATH list blank-separated for `echo $PATH`, but exports it joined by ":".
      {"fish",
       "case \"$3\" in 'echo $PATH') echo /login/bin /usr/bin ;; *) " + login_shell("") + ";; esac\n",
       {},
       "/login/bin:/usr/bin:/bin"},
      {"surrounding white space is trimmed", "printf '  \\n /login/bin \\n\\n'\n", {}, "/login/bin"},
      {"a profile that prints after the PATH", login_shell("") + "echo 'Goodbye'\n", {}, original_path},
      {"relative folders", "echo bin:/usr/bin\n", {}, original_path},
      {"exit code 1", "echo /login/bin\nexit 1\n", {}, original_path},
      {"blank output", "printf '\\n \\n\\t\\n'\n", {}, original_path},
      {"only standard error", "echo /login/bin >&2\n", {}, original_path},
      {"a shell that hangs", "sleep 30\n", {}, original_path},
      {"missing program", {}, "/no/such/shell", original_path},
      {"SHELL unset", {}, {}, original_path},
  };
  // A case that expects original_path is one whose answer must be refused, whatever the shell
  // printed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> shell = c.shell_value;
    // A script takes precedence over shell_value. The distance from the start of the array is the
    // case's index, which gives each script a file name of its own; this needs c to be a reference
    // into the array.
    if (c.shell_script)
      shell = folder.write_script(std::string("shell-") + std::to_string(&c - cases), *c.shell_script);
    // Made anew for each case, so a PATH adopted in one case cannot carry over into the next.
    ScopedEnvironment path("PATH", original_path);
    ScopedEnvironment shell_variable("SHELL", shell);
    // The limit is what ends the hanging case: its script sleeps for 30 seconds, and PATH must be
    // unchanged once the 2 seconds are up.
    adopt_login_shell_path(std::chrono::milliseconds(2000));
    EXPECT_EQ(std::getenv("PATH"), c.expected_path);
  }
}

TEST(LoginShellPath, ARunningReadingChangesPathOnlyWhenAdoptedAndOnlyOnce) {
  TestFolder folder;
  const auto finished = folder.path() / "finished";
  // The marker is touched after the echo, so once it exists the shell has already printed its
  // answer.
  const auto shell = folder.write_script(
      "login-shell", "echo /login/bin:/usr/bin:/bin\ntouch '" + finished.string() + "'\n");
  const std::string original_path = std::getenv("PATH");
  ScopedEnvironment path("PATH", original_path);
  ScopedEnvironment shell_variable("SHELL", shell.string());
  LoginShellPathReading reading(std::chrono::milliseconds(2000));
  // The shell named when the reading started is the one that counts.
  ScopedEnvironment later_shell("SHELL", "/no/such/shell");
  // At most 200 looks 10 ms apart, so about two seconds of waiting. The marker turns up without
  // adopt() being called, which shows that the reading runs the shell on its own.
  for (int look = 0; look < 200 && !std::filesystem::exists(finished); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(finished));
  // The answer is there by now, yet PATH must not change before adopt().
  EXPECT_EQ(std::getenv("PATH"), original_path);
  reading.adopt();
  EXPECT_STREQ(std::getenv("PATH"), "/login/bin:/usr/bin:/bin");
  ::setenv("PATH", original_path.c_str(), 1);
  // PATH was put back by hand just before, so a second adoption that wrote it again would show up
  // here.
  reading.adopt();
  EXPECT_EQ(std::getenv("PATH"), original_path);
}

// printf repeats its format for each argument, so the three arguments give three pieces ending in
// "|", and "printenv PATH" is seen to arrive as a single argument. The leading "/" makes the
// output look like an absolute folder, as relative ones are refused.
TEST(LoginShellPath, TheShellIsAskedAsALoginShellForItsPath) {
  TestFolder folder;
  const auto shell = folder.write_script("echo-args", "printf '/%s|' \"$@\"\n");
  EXPECT_EQ(login_shell_path(shell.string(), std::chrono::seconds(5)), "/-l|/-c|/printenv PATH|");
}

TEST(LogFile, IsCreatedOrAppendedToWithoutChangingItsContent) {
  TestFolder folder;
  {
    // This home starts without a .kestrune folder, so open_log_file() has to create both the
    // folder and the file.
    ScopedEnvironment home("HOME", folder.path().string());
    const auto opened = open_log_file();
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, folder.path() / ".kestrune" / "desktop.log");
    EXPECT_TRUE(std::filesystem::exists(*opened));
    // Other accounts read neither the folder nor the log.
    EXPECT_EQ(std::filesystem::status(*opened).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The folder is 0700 where the file is 0600, because a folder needs the execute bit for its
    // owner to enter it.
    EXPECT_EQ(std::filesystem::status(opened->parent_path()).permissions(),
              std::filesystem::perms::owner_all);
  }
  const auto existing = folder.write("with-log/.kestrune/desktop.log", "earlier lines\n");
  {
    ScopedEnvironment home("HOME", (folder.path() / "with-log").string());
    ASSERT_TRUE(open_log_file());
    // Equal content shows that opening neither truncates the log nor writes a line to it.
    EXPECT_EQ(read_file(existing), "earlier lines\n");
  }
  {
    // Without HOME there is no place for the log, and the result must be empty rather than a path
    // somewhere else.
    ScopedEnvironment home("HOME", std::nullopt);
    EXPECT_FALSE(open_log_file());
  }
}

TEST(SidecarPort, IsAFreeLoopbackPort) {
  const std::uint16_t port = reserve_sidecar_port();
  // Zero is what bind takes as a request to pick a port, so it can never be a usable answer.
  EXPECT_NE(port, 0);
}

TEST(SidecarPort, TheLastStartsPortIsTakenAgainWhileFreeAndAnotherOnceSomethingListensThere) {
  const std::uint16_t first = reserve_sidecar_port();
  // Getting the same number twice requires the first call to have let go of the port; the bind
  // below depends on that too.
  EXPECT_EQ(reserve_sidecar_port(first), first);

  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(first);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  // Asked while holder is still listening; closing it earlier would free the port and the old
  // number could come back.
  const std::uint16_t moved = reserve_sidecar_port(first);
  ::close(holder);
  EXPECT_NE(moved, first);
  EXPECT_NE(moved, 0);
}

TEST(SidecarPort, IsRememberedInTheHostsFolderAndOnlyAPlainUnprivilegedPortIsReadBack) {
  TestFolder folder;
  ScopedEnvironment home("HOME", folder.path().string());
  const auto file = sidecar_port_file();
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, folder.path() / ".kestrune" / "sidecar-port");
  // Nothing has been remembered in this new home yet, so a missing file must read as no port.
  EXPECT_FALSE(read_remembered_port(*file));
  remember_port(*file, 43117);
  EXPECT_EQ(read_remembered_port(*file), 43117);
  // The second port must replace the first, not be added after it.
  remember_port(*file, 50001);
  EXPECT_EQ(read_remembered_port(*file), 50001);

  // 80 is a privileged port and 65536 is one above the 16-bit maximum of 65535. "4311x" and "
  // 4000" catch a parser that stops at the first odd character or skips leading blanks.
  for (const std::string text : {"", "80", "65536", "4311x", "-4000", " 4000", "abc"}) {
    folder.write(".kestrune/sidecar-port", text + "\n");
    EXPECT_FALSE(read_remembered_port(*file)) << text;
  }
  {
    ScopedEnvironment no_home("HOME", std::nullopt);
    EXPECT_FALSE(sidecar_port_file());
  }
}

TEST(Registrations, HandlersAndFacilitiesAreRegisteredInOrderWithSingleInstanceLastOfTheFacilities) {
  using shell::Facility;
  using Kind = shell::Registrations::Kind;
  const auto registrations = register_host(4000);
  EXPECT_THAT(registrations.facilities(),
              ::testing::ElementsAre(Facility::opener, Facility::dialog, Facility::process, Facility::updater,
                                     Facility::websocket, Facility::deep_link, Facility::single_instance));
  // The seven facility entries match the seven names above; this list fixes where they stand among
  // the other kinds.
  EXPECT_THAT(
      registrations.order(),
      ::testing::ElementsAre(Kind::invoke_handler, Kind::facility, Kind::facility, Kind::facility,
                             Kind::facility, Kind::facility, Kind::facility, Kind::facility, Kind::menu,
                             Kind::page_load_handler, Kind::setup_hook, Kind::window_event_handler));
  // The order records only kinds, so the callbacks themselves are checked for being set.
  EXPECT_TRUE(registrations.invoke && registrations.second_instance && registrations.menu_builder &&
              registrations.menu_event && registrations.page_load && registrations.setup &&
              registrations.window_event);
}

TEST(ContextCreation, RunsOnAStackLargeEnoughForDeepWork) {
  const auto context = create_context_on_large_stack([]() -> Result<manifest::ApplicationContext> {
    // Four MiB of locals would overflow the default 1 MiB-class thread stacks of some systems.
    volatile char deep[4 * 1024 * 1024];
    // One write in every 4096 bytes, 1024 in all, touches the whole array, and volatile keeps the
    // compiler from dropping the writes.
    for (std::size_t i = 0; i < sizeof deep; i += 4096) deep[i] = 1;
    return manifest::build_application_context(manifest::embedded_asset_table(), 4000);
  });
  ASSERT_TRUE(context);
  EXPECT_EQ(context->config.product_name, "Kestrune");

  // A builder that fails must come back as an error with its message unchanged and the stage set
  // to build_failed.
  const auto failed = create_context_on_large_stack(
      []() -> Result<manifest::ApplicationContext> { return failure("invalid package version"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().stage, ContextCreationError::Stage::build_failed);
  EXPECT_EQ(failed.error().message, "invalid package version");
}

TEST(HostProgram, StopsWithExitCode101WhenNoLoopbackPortCanBeHad) {
  TestFolder home;
  // The sanitizer runtime must come first among loaded libraries unless told to accept the preload.
  const std::string command = "HOME=" + home.path().string() +
                              " ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" REFUSE_BIND_PRELOAD
                              " exec " KESTRUNE_HOST_EXECUTABLE;
  // exec replaces the shell with the host, so the exit code read below is the host's own. The
  // temporary HOME keeps its log out of the real account.
  const auto run = platform::run_and_capture({"/bin/sh", "-c", command}, std::chrono::seconds(30));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status.code, 101);
  EXPECT_THAT(run->standard_error, HasSubstr("Failed to find free port: Cannot assign requested address"));
  // Present although start-up fails, so the log is opened before the host gives up.
  EXPECT_THAT(run->standard_error, HasSubstr("log opened at "));
}

}  // namespace
}  // namespace kestrune::host
