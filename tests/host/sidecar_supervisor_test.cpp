/*
 * Runs the sidecar supervisor on a thread against a scripted fake sidecar and checks its pauses,
 * its log, the scripts it sends to the page and its notion of readiness. Each run starts a first
 * sidecar, hands its event stream to the supervisor and then lets sidecars end so that restarts
 * follow. Pauses go through FakeWaiting, which records them and lets a test wait for a given
 * number. The sidecars themselves are real processes, steered by a plan in the environment and by
 * files in the test's folder. The readiness tests use a real listening socket to tell the
 * sidecar's own port from one held by another process.
 */
#include "host/sidecar_supervisor.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <thread>

#include "fake_waiting.h"
#include "platform/subprocess.h"
#include "platform/unique_fd.h"
#include "shell/headless/headless_shell.h"
#include "test_folder.h"

namespace kestrune::host {
namespace {

using kestrune::testing::FakeWaiting;
using kestrune::testing::TestFolder;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Has to differ from ordinary log text, because the echo test searches the whole log for it and
// expects no hit.
constexpr const char* supervisor_token = "00c0ffee00c0ffee";

// A headless shell whose sidecar is the fake program, following the given plan.
class SupervisedFake {
 public:
  // "{dir}" in the plan stands for the test's folder.
  explicit SupervisedFake(std::string plan) : shell_({.sidecar_folder = folder_.path()}) {
    // A link rather than the program itself, so a test can remove the executable and put it back.
    std::filesystem::create_symlink(KESTRUNE_FAKE_SIDECAR, folder_.path() / "kestrune-server");
    // Replaces each "{dir}" in turn. The finished plan then goes into this process's environment,
    // so two of these objects alive at once would overwrite each other's plan.
    for (std::size_t at; (at = plan.find("{dir}")) != std::string::npos;)
      plan.replace(at, 5, folder_.path().string());
    ::setenv("KESTRUNE_FAKE_SIDECAR_PLAN", plan.c_str(), 1);
    (void)shell_.open_window({.label = "main"});
  }
  // Runs before the members are destroyed and keeps the plan from reaching later tests.
  ~SupervisedFake() { ::unsetenv("KESTRUNE_FAKE_SIDECAR_PLAN"); }

  // Starts the first sidecar and the supervisor on a thread of the test's own; the readiness probe is
  // the fake's unless another is given.
  void start(FakeWaiting& fake, std::uint16_t port = 4321, SidecarReadiness::Probe probe = {}) {
    launch_ = {port, supervisor_token, "/resources"};
    auto waiting = fake.waiting();
    // The readiness object and the supervisor must judge the port by the same probe, so it is
    // replaced before either of them gets it.
    if (probe) waiting.listens = std::move(probe);
    readiness_ = std::make_unique<SidecarReadiness>(port, waiting.listens);
    auto command = make_sidecar_launch_command(shell_, launch_);
    ASSERT_TRUE(command) << command.error();
    auto started = shell_.spawn_sidecar(*command);
    ASSERT_TRUE(started) << started.error();
    started->child.release();
    // The pid is made known before the supervisor thread exists, so the first sidecar can already
    // count as ready.
    readiness_->started(started->child.pid());
    // The receiver is moved into the thread and from there into the task, which is why the lambda
    // is mutable. The other state is reached through this and has to outlive the thread.
    supervisor_ =
        std::jthread([this, receiver = std::move(started->events), waiting](std::stop_token stop) mutable {
          sidecar_supervisor_task(shell_, launch_, std::move(receiver), *readiness_, waiting, stop);
        });
  }
  // Lets the supervisor end at its next restart, which ending the current sidecar brings about.
  void stop(const std::function<void()>& end_current_sidecar = [] {}) {
    // The stop is requested before the sidecar ends. In the other order the supervisor could see
    // the end first and start another sidecar, and join() would wait on that one.
    supervisor_.request_stop();
    end_current_sidecar();
    supervisor_.join();
  }
  // Creates the file that an "await:{dir}/go" step waits for, which lets the waiting sidecar go on
  // to its end.
  void go() const { folder_.write("go", ""); }
  // Counts line ends in the pid file, so it is meaningful only for plans with a
  // "pidfile:{dir}/pids" step.
  std::size_t started_sidecars() const {
    const std::string pids = kestrune::testing::read_file(folder_.path() / "pids");
    return static_cast<std::size_t>(std::count(pids.begin(), pids.end(), '\n'));
  }

  const TestFolder& folder() const { return folder_; }
  SidecarReadiness& readiness() { return *readiness_; }
  std::vector<std::string> page_scripts() { return shell_.window_record("main")->scripts; }

 private:
  // Declared before the shell because the shell's initializer reads the folder's path.
  TestFolder folder_;
  shell::HeadlessShell shell_;
  SidecarLaunch launch_;
  std::unique_ptr<SidecarReadiness> readiness_;
  // Declared last and so destroyed first: the jthread requests a stop and joins while the shell,
  // the launch data and the readiness it uses still exist.
  std::jthread supervisor_;
};

TEST(RestartBackoff, DoublesFromOneSecondUpToThirty) {
  // Attempt 5 waits 16000 ms; attempt 6 would double that to 32000 and is cut to 30000. Attempt
  // 100 checks that a large count stays at the limit instead of overflowing.
  const std::pair<std::uint32_t, std::int64_t> table[] = {{1, 1000},  {2, 2000},  {3, 4000},  {4, 8000},
                                                          {5, 16000}, {6, 30000}, {7, 30000}, {100, 30000}};
  for (const auto& [attempt, milliseconds] : table) EXPECT_EQ(restart_backoff(attempt).count(), milliseconds);
}

TEST(SidecarSupervisor, QuickSuccessiveEndsDoubleThePauseAndTellThePage) {
  FakeWaiting fake;
  SupervisedFake sidecar("exit:0");
  ::testing::internal::CaptureStderr();
  sidecar.start(fake);
  ASSERT_TRUE(fake.wait_for_sleeps(7));
  sidecar.stop();
  const std::string log = ::testing::internal::GetCapturedStderr();

  // Pauses between readiness probes are recorded in the same list. Here the port answers after
  // each restart, so the first seven entries are back-offs alone.
  const auto sleeps = fake.sleeps();
  const std::vector<std::chrono::milliseconds> expected{1000ms,  2000ms,  4000ms, 8000ms,
                                                        16000ms, 30000ms, 30000ms};
  // Only the first seven are compared, since the supervisor may begin another pause before it is
  // stopped.
  EXPECT_EQ(std::vector(sleeps.begin(), sleeps.begin() + 7), expected);

  const auto scripts = sidecar.page_scripts();
  ASSERT_GE(scripts.size(), 7u);
  EXPECT_EQ(scripts[0],
            "window.dispatchEvent(new CustomEvent('kestrune:sidecar-restart', { detail: { attempt: 1, "
            "backoffMs: 1000 } }))");
  EXPECT_THAT(scripts[6], HasSubstr("attempt: 7, backoffMs: 30000"));
  EXPECT_THAT(log, HasSubstr("[sidecar] terminated: code=Some(0) signal=None\n"));
  EXPECT_THAT(log, HasSubstr("[sidecar] restarting (attempt 1, backoff 1000ms)\n"));
  EXPECT_THAT(log,
              HasSubstr("[sidecar] restarted successfully on port 4321\n[sidecar] healthy after restart\n"));
}

TEST(SidecarSupervisor, TheCountStartsAgainAfterTwoQuietMinutes) {
  FakeWaiting fake;
  // Each sidecar stays up until go() is called, so the test decides when every end happens on the
  // fake clock.
  SupervisedFake sidecar("await:{dir}/go");
  sidecar.start(fake);
  sidecar.go();
  ASSERT_TRUE(fake.wait_for_sleeps(1));
  sidecar.go();
  ASSERT_TRUE(fake.wait_for_sleeps(2));
  // Just over two minutes pass before the third end, so it counts as attempt 1 again and waits
  // 1000 ms. The fourth follows at once and waits 2000 ms.
  fake.advance(121s);
  sidecar.go();
  ASSERT_TRUE(fake.wait_for_sleeps(3));
  sidecar.go();
  ASSERT_TRUE(fake.wait_for_sleeps(4));
  sidecar.stop([&] { sidecar.go(); });
  const auto sleeps = fake.sleeps();
  EXPECT_EQ(std::vector(sleeps.begin(), sleeps.begin() + 4), (std::vector{1000ms, 2000ms, 1000ms, 2000ms}));
}

TEST(SidecarSupervisor, EchoesEveryLineMaskedAndDecodedBeforeTheRestart) {
  FakeWaiting fake;
  // With a port that never answers, the new sidecar must not be reported as healthy.
  fake.set_port_answers(false);
  SupervisedFake sidecar(std::string("out:ready\\n;err:bad \\xFF byte\\n;out:token ") + supervisor_token +
                         " here\\n;out:last words without ending;exit:3");
  ::testing::internal::CaptureStderr();
  sidecar.start(fake);
  ASSERT_TRUE(fake.wait_for_sleeps(1));
  sidecar.stop();
  const std::string log = ::testing::internal::GetCapturedStderr();

  // Two line ends: the echoed line keeps its own and the log adds one. The unfinished last words
  // further down get only the log's.
  EXPECT_THAT(log, HasSubstr("[sidecar:out] ready\n\n"));
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, which takes the place of the
  // invalid byte 0xFF.
  EXPECT_THAT(log, HasSubstr("[sidecar:err] bad \xEF\xBF\xBD byte\n\n"));
  EXPECT_THAT(log, HasSubstr("[sidecar:out] token *** here\n"));
  EXPECT_EQ(log.find(supervisor_token), std::string::npos);
  const auto last_words = log.find("[sidecar:out] last words without ending\n");
  const auto terminated = log.find("[sidecar] terminated: code=Some(3) signal=None\n");
  const auto restarting = log.find("[sidecar] restarting (attempt 1, backoff 1000ms)");
  ASSERT_NE(last_words, std::string::npos);
  ASSERT_NE(terminated, std::string::npos);
  EXPECT_LT(last_words, terminated);
  EXPECT_LT(terminated, restarting);
  // The new sidecar never listens: no "healthy" line.
  EXPECT_EQ(log.find("healthy after restart"), std::string::npos);
}

TEST(SidecarSupervisor, KeepsTryingWhileTheExecutableIsMissing) {
  FakeWaiting fake;
  SupervisedFake sidecar("pidfile:{dir}/pids;await:{dir}/go");
  ::testing::internal::CaptureStderr();
  sidecar.start(fake);
  // The first sidecar is still waiting for its go file, so the executable disappears before any
  // restart is tried.
  std::filesystem::remove(sidecar.folder().path() / "kestrune-server");
  sidecar.go();
  // The third back-off follows two restarts that failed, which shows that a failed start leads to
  // another attempt.
  ASSERT_TRUE(fake.wait_for_sleeps(3));
  std::filesystem::create_symlink(KESTRUNE_FAKE_SIDECAR, sidecar.folder().path() / "kestrune-server");
  // Starting a process takes real time, so the pid file is polled, for up to 20 seconds.
  for (int i = 0; i < 2000 && sidecar.started_sidecars() < 2; ++i) std::this_thread::sleep_for(10ms);
  sidecar.stop([&] { sidecar.go(); });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(sidecar.started_sidecars(), 2u);
  EXPECT_THAT(log, HasSubstr("Failed to find sidecar: "));
  EXPECT_THAT(log, HasSubstr("restarted successfully"));
  // The page is told of each attempt, including those that found no executable.
  EXPECT_GE(sidecar.page_scripts().size(), 3u);
}

// A listening socket of this test process on a free loopback port.
class Stranger {
 public:
  // Close-on-exec keeps spawned children from inheriting the socket; a child that held it too
  // would spoil the check that only its owner counts. Non-blocking lets was_contacted() return at
  // once when nobody has connected.
  Stranger() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one, which getsockname then reads
    // back.
    EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(socket_.get(), 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  std::uint16_t port() const { return port_; }
  // Whether anybody has connected to it.
  bool was_contacted() const {
    // A connection waits in the listen queue until it is accepted, so an earlier contact is still
    // found here. With none waiting, accept4 fails and the descriptor is invalid.
    platform::UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return connection.valid();
  }

 private:
  platform::UniqueFd socket_;
  std::uint16_t port_ = 0;
};

TEST(SidecarReadiness, OnlyTheSidecarsOwnListeningSocketCounts) {
  Stranger ours;
  // This process listens on the port; a child of ours, however closely related, does not.
  const auto child = platform::spawn_with_pipes({.argv = {"sleep", "30"}, .null_standard_input = true});
  ASSERT_TRUE(child);
  const auto listens = Waiting::real().listens;
  EXPECT_TRUE(listens(::getpid(), ours.port()));
  EXPECT_FALSE(listens(child->pid, ours.port()));
  EXPECT_FALSE(listens(::getpid(), static_cast<std::uint16_t>(ours.port() + 1)));
  // The probe has to find the socket's owner without connecting to the port.
  EXPECT_FALSE(ours.was_contacted());
  ::kill(child->pid, SIGKILL);
  ::waitpid(child->pid, nullptr, 0);

  SidecarReadiness readiness(ours.port(), listens);
  EXPECT_FALSE(readiness.ready());
  readiness.started(child->pid);
  EXPECT_FALSE(readiness.ready());
  readiness.started(::getpid());
  EXPECT_TRUE(readiness.ready());
  // The socket is still listening; ready() turns false because no sidecar is running any more.
  readiness.ended();
  EXPECT_FALSE(readiness.ready());
}

TEST(SidecarSupervisor, AStrangerOnThePortDuringTheBackOffIsNeitherHealthyNorContacted) {
  FakeWaiting fake;
  Stranger stranger;
  // The first sidecar ends at once; the next one never listens, while the stranger does.
  SupervisedFake sidecar("pidfile:{dir}/pids;await:{dir}/go;exit:0");
  ::testing::internal::CaptureStderr();
  sidecar.start(fake, stranger.port(), Waiting::real().listens);
  sidecar.go();
  // Only after the probes have been tried does the absence of the "healthy" line below mean
  // anything.
  ASSERT_TRUE(fake.wait_for_sleeps(31));  // the back-off and the thirty probes of the new sidecar
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[sidecar] restarted successfully on port " + std::to_string(stranger.port())));
  EXPECT_EQ(log.find("healthy after restart"), std::string::npos);
  EXPECT_FALSE(sidecar.readiness().ready());
  EXPECT_FALSE(stranger.was_contacted());
  sidecar.stop([&] {
    // The sidecar still waiting in its plan has to end, or the supervisor would not reach the
    // point where it sees the stop.
    std::istringstream pids(kestrune::testing::read_file(sidecar.folder().path() / "pids"));
    for (pid_t pid; pids >> pid;) ::kill(pid, SIGKILL);
  });
}

}  // namespace
}  // namespace kestrune::host
