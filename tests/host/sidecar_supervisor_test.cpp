#include "host/sidecar_supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "fake_waiting.h"
#include "shell/headless/headless_shell.h"
#include "test_folder.h"

namespace kestrune::host {
namespace {

using kestrune::testing::FakeWaiting;
using kestrune::testing::TestFolder;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* token = "00c0ffee00c0ffee";

// A headless shell whose sidecar is the fake program, following the given plan.
class SupervisedFake {
 public:
  // "{dir}" in the plan stands for the test's folder.
  explicit SupervisedFake(std::string plan) : shell_({.sidecar_folder = folder_.path()}) {
    std::filesystem::create_symlink(KESTRUNE_FAKE_SIDECAR, folder_.path() / "kestrune-server");
    for (std::size_t at; (at = plan.find("{dir}")) != std::string::npos;) plan.replace(at, 5, folder_.path().string());
    ::setenv("KESTRUNE_FAKE_SIDECAR_PLAN", plan.c_str(), 1);
    (void)shell_.open_window({.label = "main"});
  }
  ~SupervisedFake() { ::unsetenv("KESTRUNE_FAKE_SIDECAR_PLAN"); }

  // Starts the first sidecar and the supervisor on a thread of the test's own.
  void start(FakeWaiting& fake) {
    launch_ = {4321, token, "/resources"};
    auto command = make_sidecar_launch_command(shell_, launch_);
    ASSERT_TRUE(command) << command.error();
    auto started = shell_.spawn_sidecar(*command);
    ASSERT_TRUE(started) << started.error();
    started->child.release();
    supervisor_ = std::jthread([this, receiver = std::move(started->events), waiting = fake.waiting()](
                                   std::stop_token stop) mutable {
      sidecar_supervisor_task(shell_, launch_, std::move(receiver), waiting, stop);
    });
  }
  // Lets the supervisor end at its next restart, which ending the current sidecar brings about.
  void stop(const std::function<void()>& end_current_sidecar = [] {}) {
    supervisor_.request_stop();
    end_current_sidecar();
    supervisor_.join();
  }
  void go() const { folder_.write("go", ""); }
  std::size_t started_sidecars() const {
    const std::string pids = kestrune::testing::read_file(folder_.path() / "pids");
    return static_cast<std::size_t>(std::count(pids.begin(), pids.end(), '\n'));
  }

  const TestFolder& folder() const { return folder_; }
  std::vector<std::string> page_scripts() { return shell_.window_record("main")->scripts; }

 private:
  TestFolder folder_;
  shell::HeadlessShell shell_;
  SidecarLaunch launch_;
  std::jthread supervisor_;
};

TEST(RestartBackoff, DoublesFromOneSecondUpToThirty) {
  const std::pair<std::uint32_t, std::int64_t> table[] = {{1, 1000}, {2, 2000},  {3, 4000},  {4, 8000},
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

  const auto sleeps = fake.sleeps();
  const std::vector<std::chrono::milliseconds> expected{1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms};
  EXPECT_EQ(std::vector(sleeps.begin(), sleeps.begin() + 7), expected);

  const auto scripts = sidecar.page_scripts();
  ASSERT_GE(scripts.size(), 7u);
  EXPECT_EQ(scripts[0],
            "window.dispatchEvent(new CustomEvent('kestrune:sidecar-restart', { detail: { attempt: 1, backoffMs: 1000 } }))");
  EXPECT_THAT(scripts[6], HasSubstr("attempt: 7, backoffMs: 30000"));
  EXPECT_THAT(log, HasSubstr("[sidecar] terminated: code=Some(0) signal=None\n"));
  EXPECT_THAT(log, HasSubstr("[sidecar] restarting (attempt 1, backoff 1000ms)\n"));
  EXPECT_THAT(log, HasSubstr("[sidecar] restarted successfully on port 4321\n[sidecar] healthy after restart\n"));
}

TEST(SidecarSupervisor, TheCountStartsAgainAfterTwoQuietMinutes) {
  FakeWaiting fake;
  SupervisedFake sidecar("await:{dir}/go");
  sidecar.start(fake);
  sidecar.go();
  ASSERT_TRUE(fake.wait_for_sleeps(1));
  sidecar.go();
  ASSERT_TRUE(fake.wait_for_sleeps(2));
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
  fake.set_port_answers(false);
  SupervisedFake sidecar(std::string("out:ready\\n;err:bad \\xFF byte\\n;out:token ") + token +
                         " here\\n;out:last words without ending;exit:3");
  ::testing::internal::CaptureStderr();
  sidecar.start(fake);
  ASSERT_TRUE(fake.wait_for_sleeps(1));
  sidecar.stop();
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_THAT(log, HasSubstr("[sidecar:out] ready\n\n"));
  EXPECT_THAT(log, HasSubstr("[sidecar:err] bad \xEF\xBF\xBD byte\n\n"));
  EXPECT_THAT(log, HasSubstr("[sidecar:out] token *** here\n"));
  EXPECT_EQ(log.find(token), std::string::npos);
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
  std::filesystem::remove(sidecar.folder().path() / "kestrune-server");
  sidecar.go();
  ASSERT_TRUE(fake.wait_for_sleeps(3));
  std::filesystem::create_symlink(KESTRUNE_FAKE_SIDECAR, sidecar.folder().path() / "kestrune-server");
  for (int i = 0; i < 2000 && sidecar.started_sidecars() < 2; ++i) std::this_thread::sleep_for(10ms);
  sidecar.stop([&] { sidecar.go(); });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(sidecar.started_sidecars(), 2u);
  EXPECT_THAT(log, HasSubstr("Failed to find sidecar: "));
  EXPECT_THAT(log, HasSubstr("restarted successfully"));
  EXPECT_GE(sidecar.page_scripts().size(), 3u);
}

}  // namespace
}  // namespace kestrune::host
