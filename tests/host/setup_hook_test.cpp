/*
 * Runs the host's set-up against a headless shell with real child processes as the sidecar, and
 * checks what is logged, stored as state and started again after a kill. SetUpHost prepares the
 * folder, the executable, the port and the environment when it is built; set_up then runs the
 * hook, and the tests read the outcome through the shell, the pid lists and plain HTTP requests.
 * Two tests replace the clock and the readiness probe to count pauses exactly. Environment
 * variables and captured stderr belong to the whole process, so these tests cannot overlap within
 * one.
 */
#include "host/setup_hook.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "fake_waiting.h"
#include "host/agents_active_flag.h"
#include "host/commands/http_commands.h"
#include "host/sidecar_launch.h"
#include "host/startup.h"
#include "misbehaving_http_server.h"
#include "platform/http_client.h"
#include "platform/unique_fd.h"
#include "shell/headless/headless_shell.h"
#include "test_folder.h"

namespace kestrune::host {
namespace {

using kestrune::testing::FakeWaiting;
using kestrune::testing::read_file;
using kestrune::testing::TestFolder;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// A process's command line; empty when it has gone meanwhile (reading /proc then fails).
std::string read_command_line(const std::filesystem::path& process) {
  platform::UniqueFd file(::open((process / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  char buffer[4096];
  // A failed open is caught by the loop condition, so nothing is read and the text stays empty.
  // The byte count keeps the NUL characters that separate the arguments, which stand_in_pids
  // relies on.
  for (ssize_t got; file.valid() && (got = ::read(file.get(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, got);
  return text;
}

// Set-up against a headless shell whose sidecar folder holds the given executable. Every sidecar
// started records its pid, so the test can end them and the supervisor with them.
class SetUpHost {
 public:
  SetUpHost(const std::filesystem::path& sidecar, std::string plan)
      : shell_(std::make_unique<shell::HeadlessShell>(shell::HeadlessShellOptions{
            .sidecar_folder = folder_.path() / "bin", .resource_dir = folder_.path() / "res"})),
        port_(reserve_sidecar_port()) {
    std::filesystem::create_directories(folder_.path() / "bin");
    // The link has the name the set-up looks for, whichever executable the test chose.
    std::filesystem::create_symlink(sidecar, folder_.path() / "bin" / "kestrune-server");
    // Puts the test's folder in place of each "{dir}", which is 5 characters long:
    // "pidfile:{dir}/pids" becomes a path that sidecar_pids can read.
    for (std::size_t at; (at = plan.find("{dir}")) != std::string::npos;)
      plan.replace(at, 5, folder_.path().string());
    ::setenv("KESTRUNE_FAKE_SIDECAR_PLAN", plan.c_str(), 1);
    ::setenv("KESTRUNE_DATA_DIR", (folder_.path() / "data").c_str(), 1);
  }
  // Ends the sidecar, so the supervisor restarts and sees the stop; once the shell has waited for the
  // supervisor, whatever it started last is ended too.
  ~SetUpHost() {
    stop_.request_stop();
    kill_sidecars();
    // The shell goes before the two variables are removed, so a sidecar started in the meantime
    // still finds its plan and writes its pid where the next line looks.
    shell_.reset();
    kill_sidecars();
    ::unsetenv("KESTRUNE_FAKE_SIDECAR_PLAN");
    ::unsetenv("KESTRUNE_DATA_DIR");
  }

  Result<void> set_up(host::Waiting waiting = Waiting::real()) {
    return setup_hook(*shell_, port_, std::move(waiting), stop_.get_token());
  }
  // Both lists are read anew on each call, so the second call in the destructor also finds a
  // sidecar started after the first.
  void kill_sidecars() {
    for (const pid_t pid : sidecar_pids()) ::kill(pid, SIGKILL);
    for (const pid_t pid : stand_in_pids()) ::kill(pid, SIGKILL);
  }
  // The stand-in is not started through a plan, so it is found by its command line.
  std::vector<pid_t> stand_in_pids() const {
    std::vector<pid_t> pids;
    // With an error code passed in, a /proc that cannot be opened gives an empty list instead of
    // an exception.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
      const std::string cmdline = read_command_line(entry.path());
      // The explicit length of 7 keeps the NUL after "--port", which would otherwise end the
      // string early. The NUL at the end makes the match exact: looking for port 4000 does not
      // find a process on 40001.
      if (cmdline.find(std::string("--port\0", 7) + std::to_string(port_) + '\0') != std::string::npos) {
        // Entries of /proc whose names are not numbers would make stoi throw, but a name gets here
        // only when its command line matched.
        pids.push_back(std::stoi(entry.path().filename()));
      }
    }
    return pids;
  }
  std::vector<pid_t> sidecar_pids() const {
    std::vector<pid_t> pids;
    std::istringstream lines(read_file(folder_.path() / "pids"));
    for (pid_t pid; lines >> pid;) pids.push_back(pid);
    return pids;
  }
  std::optional<std::string> redirect_url() {
    // Empty both when the set-up has not stored the state and when the state holds no URL yet.
    const auto state = shell_->get_state<SidecarRedirectUrl>();
    return state ? state->get() : std::nullopt;
  }

  // Declared first because the shell's options are built from its path.
  TestFolder folder_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::uint16_t port_;
  std::stop_source stop_;
};

// Sends one request and returns the raw answer, head and body together. A refused connection or a
// failed send gives an empty text, which callers can treat as "not up yet" and try again.
std::string http_get(std::uint16_t port, const std::string& path, const std::string& token) {
  platform::UniqueFd connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  // Asking the server to close ends the stream after the answer, which is what stops the read loop
  // below.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
  if (::send(connection.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(connection.get(), buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, got);
  return answer;
}

TEST(SetupHook, StartsTheSidecarWithItsArgumentsAndEnvironmentAndClosesItsInput) {
  ::setenv("KESTRUNE_RESOURCE_DIR", "/the/host/own/value", 1);
  // The variable set just before has a value of the test's own, so the args line checked below
  // tells whether the sidecar got the shell's resource folder or merely inherited this process's
  // value.
  SetUpHost host(KESTRUNE_FAKE_SIDECAR, "pidfile:{dir}/pids;args;listen;read-stdin;hang");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(host.set_up());
  // Waits at most 500 times 10 ms, 5 seconds, for the sidecar to write its pid.
  for (int i = 0; i < 500 && read_file(host.folder_.path() / "pids").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);  // lets the echo of "stdin-eof" through
  const std::string log = ::testing::internal::GetCapturedStderr();
  ::unsetenv("KESTRUNE_RESOURCE_DIR");

  const std::string resource_dir = (host.folder_.path() / "res").string();
  const std::string port = std::to_string(host.port_);
  EXPECT_THAT(log, HasSubstr("[kestrune] resource_dir = " + resource_dir + "\n"));
  EXPECT_THAT(log, HasSubstr("[kestrune] PATH = "));
  EXPECT_THAT(
      log, HasSubstr("[sidecar:out] args --port " + port + " --internal-token *** resource=" + resource_dir));
  EXPECT_THAT(log, HasSubstr("[sidecar:out] stdin-eof\n"));
  EXPECT_THAT(log, HasSubstr("[kestrune] Redirect URL ready: http://127.0.0.1:" + port + "/?_dt=***\n"));
  EXPECT_EQ(log.find("Server did not start"), std::string::npos);

  const auto url = host.redirect_url();
  ASSERT_TRUE(url);
  EXPECT_THAT(*url, MatchesRegex("http://127\\.0\\.0\\.1:" + port + "/\\?_dt=[0-9a-f]{16}"));
  // The last 16 characters are the token itself. The log may show only the stars in its place, so
  // finding them anywhere is a failure.
  EXPECT_EQ(log.find(url->substr(url->size() - 16)), std::string::npos) << "the token reached a log line";

  const auto tray = host.shell_->tray_record("main");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->options.tooltip, "Kestrune");
  EXPECT_EQ(tray->options.icon.width, 512u);
  EXPECT_EQ(tray->options.menu.items.size(), 8u);
  ASSERT_NE(host.shell_->get_state<AgentsActiveFlag>(), nullptr);
  EXPECT_FALSE(host.shell_->get_state<AgentsActiveFlag>()->active);
}

TEST(SetupHook, ASidecarThatNeverListensDelaysSetUpButDoesNotStopIt) {
  // The plan has no listen step: the process stays alive but never opens its port.
  SetUpHost host(KESTRUNE_FAKE_SIDECAR, "pidfile:{dir}/pids;hang");
  FakeWaiting fake;
  fake.set_port_answers(false);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(host.set_up(fake.waiting()));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The line break in front shows that this message starts its line, without the "[kestrune]"
  // prefix other lines have.
  EXPECT_THAT(log, HasSubstr("\nServer did not start within 5 seconds\n"));
  // 50 probes with a pause of 100 ms after each make up the 5 seconds. They pass on the fake
  // clock, so the test itself takes far less.
  EXPECT_EQ(fake.probes(), 50);
  EXPECT_EQ(fake.sleeps(), std::vector<std::chrono::milliseconds>(50, 100ms));
  // The URL is stored even though the wait ran out.
  EXPECT_TRUE(host.redirect_url());
}

// Each line the sidecar writes ends the pause it falls in and has the wait look again; after a line
// from a sidecar that does not listen yet, the rest of that 100 ms pause follows, as one try.
TEST(SetupHook, TheReadinessWaitLooksAgainWhenTheSidecarWritesALine) {
  std::atomic<bool> listening = false;
  // The probe ignores both of its arguments, so port 1 here and pid 1 below have no effect on the
  // result.
  SidecarReadiness readiness(1, [&](pid_t, std::uint16_t) { return listening.load(); });
  readiness.started(1);
  auto clock = std::chrono::steady_clock::time_point();
  std::vector<std::chrono::milliseconds> pauses;
  std::thread sidecar;
  // The clock moves only inside the pause function, by the amounts the story needs, while the
  // function really waits for the stop that a written line brings.
  const Waiting waiting{[&] { return clock; },
                        [&](std::chrono::milliseconds duration, std::stop_token stop) {
                          pauses.push_back(duration);
                          if (pauses.size() == 1) {
                            // 30 ms into the first pause a line comes from a sidecar that is not listening
                            // yet.
                            clock += 30ms;
                            // The line comes from another thread because this one is about to
                            // block in the pause.
                            sidecar = std::thread([&] { readiness.wrote_line(); });
                          } else if (pauses.size() == 2) {
                            // 50 ms later it listens and says so.
                            clock += 50ms;
                            // Set before the line is written, so the look that the line causes
                            // finds the sidecar listening.
                            listening = true;
                            sidecar = std::thread([&] { readiness.wrote_line(); });
                          }
                          std::mutex mutex;
                          std::condition_variable_any woken;
                          std::unique_lock lock(mutex);
                          // Nothing notifies and the condition stays false, so the wait ends
                          // through the stop token or after 20 real seconds, which the check below
                          // reports as a failure.
                          woken.wait_for(lock, stop, 20s, [] { return false; });
                          // Joined in each pause because assigning a new thread to one that is
                          // still joinable ends the program.
                          sidecar.join();
                          EXPECT_TRUE(stop.stop_requested())
                              << "pause " << pauses.size() << " ran its full length";
                        }};
  EXPECT_TRUE(wait_for_sidecar(readiness, waiting, {}));
  // The first pause is cut at 30 ms, so 100 - 30 = 70 ms are asked for next. That one is cut at 50
  // ms with the sidecar listening, so there is no third.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{100ms, 70ms}));
}

TEST(SetupHook, TheStandInIsBackOnTheSamePortWithTheSameTokenAfterBeingKilled) {
  SetUpHost host(KESTRUNE_SERVER_EXECUTABLE, "");
  ASSERT_TRUE(host.set_up());
  const auto url = host.redirect_url();
  ASSERT_TRUE(url);
  const std::string token = url->substr(url->size() - 16);
  // Shows that the token works before the first kill, so a later failure comes from the restart.
  ASSERT_THAT(http_get(host.port_, "/api/health", token), HasSubstr("200 OK"));

  // The second round kills a sidecar that was itself a replacement, so restarting has to work more
  // than once.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto killed = host.stand_in_pids();
    // Exactly one process may hold the port's arguments; front is used on this list right after.
    ASSERT_EQ(killed.size(), 1u);
    ::kill(killed.front(), SIGKILL);
    std::string answer;
    for (int i = 0; i < 300; ++i) {
      const auto now = host.stand_in_pids();
      // Only a process with a new pid is asked, so an answer from the killed one cannot count as a
      // restart.
      if (!now.empty() && now.front() != killed.front()) answer = http_get(host.port_, "/api/health", token);
      if (answer.find("200 OK") != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_THAT(answer, HasSubstr("\"status\":\"ok\""));
    // Let the supervisor finish its own probe of the new sidecar before the next kill.
    std::this_thread::sleep_for(300ms);
  }
}

TEST(SetupHook, ThePagesCommandsKeepAnsweringWhileSixTransfersHang) {
  SetUpHost host(KESTRUNE_SERVER_EXECUTABLE, "");
  ASSERT_TRUE(host.set_up());
  // Declared after the host and therefore destroyed first, which releases the six hanging
  // transfers before the shell waits for its tasks.
  kestrune::testing::MisbehavingHttpServer stalled(
      kestrune::testing::MisbehavingHttpServer::Behaviour::stall_after_headers);
  // Without a stall time-out of their own they would hang until the server lets go.
  auto patient = std::make_shared<platform::HttpClient>(platform::HttpClientSettings{});
  for (int i = 0; i < 6; ++i) {
    host.shell_->spawn_task([patient, url = stalled.url()] { (void)patient->send({.url = url}); });
  }
  // All six must have reached the server, and so be occupying their tasks, before the command is
  // tried.
  for (int i = 0; i < 500 && stalled.requests() < 6; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(stalled.requests(), 6);

  // Shared with the task, so the promise still exists if the check below fails and leaves the test
  // before the task has run.
  auto answered = std::make_shared<std::promise<Result<shell::CommandValue>>>();
  auto answer = answered->get_future();
  host.shell_->spawn_task([&host, answered] {
    answered->set_value(api_fetch(
        *host.shell_,
        {.command = "api_fetch",
         .args = {{"path", "/api/health"}, {"method", "GET"}, {"headers", nlohmann::json::object()}},
         .window_label = "main",
         .origin = "asset://localhost"}));
  });
  // A bounded wait turns a shell without a free worker into a failed test instead of one that
  // never ends.
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << "no worker was free for api_fetch";
  const auto fetched = answer.get();
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ((*fetched)["status"], 200);
}

}  // namespace
}  // namespace kestrune::host
