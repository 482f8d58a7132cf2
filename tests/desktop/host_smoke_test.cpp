// The real host program on the virtual display: its window, its sidecar, closing to the tray and
// a second start. The window is looked at from outside, through the X server, as a user's desktop
// would; a picture of it is kept as a test artifact.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <set>
#include <sstream>

#include "desktop_harness.h"
#include "x11_display.h"

namespace kestrune::desktop_testing {
namespace {

const std::string host_program = DESKTOP_HOST;
const std::filesystem::path artifacts = TEST_ARTIFACTS;

// The children of a process, by /proc.
std::vector<pid_t> child_processes_of(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the command may hold blanks and parentheses, so read after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// A request line of the sidecar for its API, echoed by the host.
bool has_api_request(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("[sidecar:out] ") && line.find(" /api/") != std::string::npos) return true;
  }
  return false;
}

TEST(HostOnTheDesktop, OpensItsWindowOnTheSidecarsPageHidesOnCloseAndComesBackOnASecondStart) {
  X11Display display;
  ASSERT_TRUE(display.open());
  const auto home = test_home().root / "host-home";
  std::filesystem::create_directories(home);
  const std::vector<std::pair<std::string, std::optional<std::string>>> environment{{"HOME", home.string()}};

  ChildProcess host({host_program}, environment, ChildProcess::Collect::both_streams);
  ASSERT_TRUE(host.started());
  std::vector<pid_t> sidecars;
  struct EndSidecars {
    std::vector<pid_t>& pids;
    ~EndSidecars() {
      for (const pid_t pid : pids) ::kill(pid, SIGTERM);
    }
  } end_sidecars{sidecars};

  // The page of the asset scheme hands over to the sidecar's page, whose requests the sidecar logs.
  ASSERT_TRUE(host.wait_for_output("Redirecting from asset:// to sidecar: http://127.0.0.1:"))
      << host.output();
  ASSERT_TRUE(eventually([&] { return has_api_request(host.output()); })) << host.output();
  for (const pid_t child : child_processes_of(host.pid())) {
    if (process_name(child) == "kestrune-server") sidecars.push_back(child);
  }
  EXPECT_EQ(sidecars.size(), 1u);

  std::optional<X11Display::WindowId> window;
  ASSERT_TRUE(
      eventually([&] { return (window = display.window_of(host.pid())) && display.viewable(*window); }));
  EXPECT_EQ(display.size(*window), std::pair(1440, 820));
  // The front end has drawn something on its dark ground: looked at below the menu bar.
  EXPECT_TRUE(eventually([&] { return display.variety(*window, 80) > 0.001; }));
  EXPECT_TRUE(display.save_png(*window, artifacts / "desktop-window.png"));

  display.request_close(*window);
  EXPECT_TRUE(eventually([&] { return !display.viewable(*window); }));
  EXPECT_EQ(::kill(host.pid(), 0), 0) << "the host ended on a close request";

  ChildProcess second({host_program, "kestrune://auth/callback?code=smoke-secret"}, environment,
                      ChildProcess::Collect::both_streams);
  EXPECT_EQ(second.wait_for_exit(), 0) << second.output();
  EXPECT_TRUE(eventually([&] { return display.viewable(*window); }));
  EXPECT_TRUE(host.wait_for_output("[deep-link] received: kestrune://auth/callback?code=")) << host.output();
  EXPECT_EQ(host.output().find("smoke-secret"), std::string::npos) << "a one-time code reached the log";
}

// Running, and not merely a zombie waiting for whoever inherited it.
bool is_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const char state = line.at(line.rfind(')') + 2);
  return state != 'Z' && state != 'X';
}

std::string command_line_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Starts the host and waits for its sidecar to listen; gives the sidecar's pid.
std::optional<pid_t> start_with_sidecar(ChildProcess& host) {
  if (!host.wait_for_output("[sidecar:out] kestrune-server ")) return std::nullopt;
  if (!host.wait_for_output(" listening on http://127.0.0.1:")) return std::nullopt;
  for (const pid_t child : child_processes_of(host.pid())) {
    if (process_name(child) == "kestrune-server") return child;
  }
  return std::nullopt;
}

TEST(HostOnTheDesktop, ItsSidecarEndsWithItAndNeverShowsItsTokenToOtherAccounts) {
  X11Display display;
  ASSERT_TRUE(display.open());
  const auto home = test_home().root / "lifetime-home";
  std::filesystem::create_directories(home);
  const std::vector<std::pair<std::string, std::optional<std::string>>> environment{{"HOME", home.string()}};
  std::vector<pid_t> sidecars;
  struct EndSidecars {
    std::vector<pid_t>& pids;
    ~EndSidecars() {
      for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    }
  } end_sidecars{sidecars};

  {
    SCOPED_TRACE("quit with the menu's accelerator");
    ChildProcess host({host_program}, environment, ChildProcess::Collect::both_streams);
    const auto sidecar = start_with_sidecar(host);
    ASSERT_TRUE(sidecar) << host.output();
    sidecars.push_back(*sidecar);
    // Listening, with its token masked in the command line every account can read.
    const std::string command_line = command_line_of(*sidecar);
    const std::string option = std::string("--internal-token\0", 17);
    ASSERT_NE(command_line.find(option), std::string::npos);
    EXPECT_EQ(command_line.substr(command_line.find(option) + option.size(), 17),
              std::string(16, '*') + '\0');

    std::optional<X11Display::WindowId> window;
    ASSERT_TRUE(
        eventually([&] { return (window = display.window_of(host.pid())) && display.viewable(*window); }));
    ChildProcess press({"xdotool", "windowfocus", std::to_string(*window), "key", "ctrl+q"});
    EXPECT_EQ(press.wait_for_exit(), 0);
    EXPECT_EQ(host.wait_for_exit(), 0) << host.output();
    EXPECT_FALSE(is_running(*sidecar));
  }
  {
    SCOPED_TRACE("killed");
    ChildProcess host({host_program}, environment, ChildProcess::Collect::both_streams);
    const auto sidecar = start_with_sidecar(host);
    ASSERT_TRUE(sidecar) << host.output();
    sidecars.push_back(*sidecar);
    ::kill(host.pid(), SIGKILL);
    host.wait_for_exit();
    EXPECT_TRUE(eventually([&] { return !is_running(*sidecar); }));
  }
}

// The port of the host's line "Redirect URL ready: http://127.0.0.1:<port>/...".
std::optional<int> redirect_port(const std::string& output) {
  const std::string marker = "Redirect URL ready: http://127.0.0.1:";
  const std::size_t at = output.find(marker);
  if (at == std::string::npos) return std::nullopt;
  return std::atoi(output.c_str() + at + marker.size());
}

// The folders the web view keeps a page origin's storage in.
std::set<std::string> storage_folders(const std::filesystem::path& data_home) {
  std::set<std::string> folders;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(data_home / "kestrune" / "storage", ignored)) {
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  }
  return folders;
}

// The page's storage (the finished set-up among it) belongs to its origin, which carries the port.
TEST(HostOnTheDesktop, ARelaunchKeepsThePagesOriginAndMakesNoStorageFolderForANewOne) {
  X11Display display;
  ASSERT_TRUE(display.open());
  const auto home = test_home().root / "relaunch-home";
  std::filesystem::create_directories(home);
  const std::vector<std::pair<std::string, std::optional<std::string>>> environment{
      {"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()}};
  std::vector<pid_t> sidecars;
  struct EndSidecars {
    std::vector<pid_t>& pids;
    ~EndSidecars() {
      for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    }
  } end_sidecars{sidecars};
  // The set-up wizard's chunk, as the sidecar logs the page's requests.
  const std::string wizard_request = "GET /assets/SetupWizard-";

  auto quit = [&](ChildProcess& host, X11Display::WindowId window, pid_t sidecar) {
    ChildProcess press({"xdotool", "windowfocus", std::to_string(window), "key", "ctrl+q"});
    EXPECT_EQ(press.wait_for_exit(), 0);
    EXPECT_EQ(host.wait_for_exit(), 0) << host.output();
    EXPECT_TRUE(eventually([&] { return !is_running(sidecar); }));
  };

  std::optional<int> first_port;
  std::set<std::string> first_folders;
  {
    SCOPED_TRACE("first start");
    ChildProcess host({host_program}, environment, ChildProcess::Collect::both_streams);
    const auto sidecar = start_with_sidecar(host);
    ASSERT_TRUE(sidecar) << host.output();
    sidecars.push_back(*sidecar);
    ASSERT_TRUE(host.wait_for_output("Redirect URL ready: ")) << host.output();
    first_port = redirect_port(host.output());
    ASSERT_TRUE(first_port) << host.output();
    std::optional<X11Display::WindowId> window;
    ASSERT_TRUE(
        eventually([&] { return (window = display.window_of(host.pid())) && display.viewable(*window); }));
    ASSERT_TRUE(host.wait_for_output(wizard_request)) << host.output();
    // The wizard asks for the account's state once it is drawn.
    ASSERT_TRUE(host.wait_for_output("GET /api/pro/status")) << host.output();
    EXPECT_TRUE(display.save_png(*window, artifacts / "desktop-first-start.png"));
    quit(host, *window, *sidecar);
    first_folders = storage_folders(home / "data");
    EXPECT_FALSE(first_folders.empty());
  }
  {
    SCOPED_TRACE("second start");
    ChildProcess host({host_program}, environment, ChildProcess::Collect::both_streams);
    const auto sidecar = start_with_sidecar(host);
    ASSERT_TRUE(sidecar) << host.output();
    sidecars.push_back(*sidecar);
    ASSERT_TRUE(host.wait_for_output("Redirect URL ready: ")) << host.output();
    EXPECT_EQ(redirect_port(host.output()), first_port) << host.output();
    ASSERT_TRUE(host.wait_for_output(wizard_request)) << host.output();
    std::optional<X11Display::WindowId> window;
    ASSERT_TRUE(
        eventually([&] { return (window = display.window_of(host.pid())) && display.viewable(*window); }));
    EXPECT_TRUE(eventually([&] { return display.variety(*window, 80) > 0.001; }));
    EXPECT_TRUE(display.save_png(*window, artifacts / "desktop-second-start.png"));
    quit(host, *window, *sidecar);
    EXPECT_EQ(storage_folders(home / "data"), first_folders) << "a storage folder was made for a new origin";
  }
}

}  // namespace
}  // namespace kestrune::desktop_testing
