/*
 * Runs the window commands the way a page would, through a started headless host, and checks the
 * windows and scripts that result. One half covers the sign-in window, which is placed over main
 * and replaced on each opening; the other covers the learning window, which is kept and shown
 * again. Commands go through the host's call method, and hiding a window takes effect only once
 * the shell's main thread has been drained.
 */
#include "host/commands/window_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/commands/command_router.h"
#include "host/window_handlers.h"
#include "shell/headless/headless_shell.h"

namespace kestrune::host {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// A running headless host with main and the window handlers, whose pages call the host's commands.
class WindowHost {
 public:
  // Uses EXPECT because the ASSERT macros return from the enclosing function and cannot be used in
  // a constructor. A failed start is therefore reported while the test body still runs.
  WindowHost() {
    shell::Registrations registrations;
    registrations.invoke_handler(invoke_handler).window_event_handler(window_close_handler);
    EXPECT_TRUE(shell_.start(std::move(registrations),
                             *manifest::build_application_context(manifest::embedded_asset_table(), 1)));
  }
  Result<shell::CommandValue> call(const std::string& command, json args = json::object()) {
    return shell_.invoke_as_page("main", "asset://localhost", command, std::move(args)).get();
  }
  shell::HeadlessShell shell_;
};

// The popup is 480 by 700, and half the difference in size is added to main's corner. In the first
// case x is 100 + (1000 - 480) / 2 = 360 and y is 50 + (600 - 700) / 2 = 0. Results may be
// negative: a main window 300 wide at 0 gives -90.
TEST(AuthWindow, IsCentredOverMainOnWholeLogicalPixels) {
  using shell::PhysicalPosition;
  using shell::PhysicalSize;
  const struct {
    const char* name;
    std::optional<PhysicalPosition> position;
    // When one reading is missing, a default takes its place: size 1440 by 820, so 300 + 480 = 780
    // and 200 + 60 = 260, or position 200, 100, so 200 + 480 = 680 and 100 + 60 = 160.
    std::optional<PhysicalSize> size;
    // Physical values are divided by the scale before centring: at 1.5, 150 becomes 100 and 2160
    // becomes 1440, which gives 100 + 480 = 580.
    double scale;
    LogicalPoint expected;
  } cases[] = {
      {"lower than the window", PhysicalPosition{100, 50}, PhysicalSize{1000, 600}, 1, {360, 0}},
      {"halves truncated", PhysicalPosition{100, 50}, PhysicalSize{1001, 599}, 1, {360, 0}},
      {"size unreadable", PhysicalPosition{300, 200}, std::nullopt, 1, {780, 260}},
      {"position unreadable", std::nullopt, PhysicalSize{1440, 820}, 1, {680, 160}},
      {"scaled 150 %", PhysicalPosition{150, 75}, PhysicalSize{2160, 1230}, 1.5, {580, 110}},
      {"narrower than the window", PhysicalPosition{0, 0}, PhysicalSize{300, 700}, 1, {-90, 0}},
  };
  WindowHost host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.shell_.set_window_frame("main", c.position, c.size, c.scale);
    EXPECT_EQ(auth_window_position(host.shell_), c.expected);
  }
  (void)host.shell_.destroy_window({"main"});
  // Without main there is nothing to centre over, and the default corner is returned as it is.
  EXPECT_EQ(auth_window_position(host.shell_), (LogicalPoint{200, 100}));
}

TEST(AuthWindow, OpensFreshOverMainAndLeavesACloseScriptThatFiresOnce) {
  WindowHost host;
  host.shell_.set_window_frame("main", shell::PhysicalPosition{100, 50}, shell::PhysicalSize{1000, 600});

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(host.call("open_auth_window", {{"url", "https://auth.example.test/signin?state=s3cret&x=1"}}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Every query value is masked in the log, not just state, while the window itself must get the
  // full address, as checked below.
  EXPECT_THAT(log,
              HasSubstr("[kestrune] Opening auth popup: https://auth.example.test/signin?state=***&x=***\n"));
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));

  auto auth = host.shell_.window_record("auth");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->url, "https://auth.example.test/signin?state=s3cret&x=1");
  EXPECT_EQ(auth->options.title, "Sign in to Kestrune");
  EXPECT_EQ(auth->options.width, 480);
  EXPECT_EQ(auth->options.height, 700);
  // The same 360, 0 as the first centring case, from the frame set at the top of this test.
  EXPECT_EQ(auth->options.x, 360);
  EXPECT_EQ(auth->options.y, 0);
  EXPECT_TRUE(auth->options.resizable);
  EXPECT_FALSE(auth->options.minimizable);
  EXPECT_FALSE(auth->options.maximizable);
  EXPECT_FALSE(auth->options.always_on_top);
  EXPECT_TRUE(auth->options.decorations);
  EXPECT_TRUE(auth->visible);
  EXPECT_TRUE(auth->focused);
  const auto scripts = host.shell_.window_record("main")->scripts;
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], auth_popup_close_script());
  EXPECT_THAT(scripts[0], HasSubstr("'kestrune:auth-complete'"));
  EXPECT_THAT(scripts[0], HasSubstr("{ once: true }"));
  EXPECT_THAT(scripts[0], HasSubstr("invoke('close_auth_window')"));
  EXPECT_THAT(scripts[0], HasSubstr(".catch(function () {})"));

  // The close script's call hides the window; the next sign-in replaces it with a new, shown one.
  ASSERT_TRUE(
      host.shell_.invoke_as_page("main", "asset://localhost", "close_auth_window", json::object()).get());
  // Drained twice, so that work which the first drain puts back on the main thread has also run
  // before the window is looked at.
  host.shell_.drain_main_thread();
  host.shell_.drain_main_thread();
  ASSERT_TRUE(host.shell_.window_record("auth"));
  EXPECT_FALSE(host.shell_.window_record("auth")->visible);
  ASSERT_TRUE(host.call("open_auth_window", {{"url", "https://auth.example.test/again"}}));
  EXPECT_EQ(host.shell_.window_record("auth")->url, "https://auth.example.test/again");
  EXPECT_TRUE(host.shell_.window_record("auth")->visible);

  // A relative URL is refused, and the earlier window is gone all the same.
  const auto refused = host.call("open_auth_window", {{"url", "signin"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "relative URL without a base");
  EXPECT_FALSE(host.shell_.window_record("auth"));
  // One close script for each of the two successful openings; the refused one adds none.
  EXPECT_EQ(host.shell_.window_record("main")->scripts.size(), 2u);

  // A number where text is expected fails while the arguments are read, and the message names both
  // the key and the command.
  const auto missing = host.call("open_auth_window", {{"url", 5}});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("invalid args `url` for command `open_auth_window`"));
}

// The parameter is appended to the end of the text, with & if a ? occurs anywhere in the base and
// with ? otherwise. A base that already ends in ? therefore gets ?&panel=learning.
TEST(LearningWindow, AddsThePanelParameterWithTheRightSeparator) {
  const struct {
    const char* base;
    const char* formed;
  } cases[] = {
      {"http://127.0.0.1:4000/", "http://127.0.0.1:4000/?panel=learning"},
      {"http://127.0.0.1:4000/?a=1", "http://127.0.0.1:4000/?a=1&panel=learning"},
      {"http://127.0.0.1:4000/?", "http://127.0.0.1:4000/?&panel=learning"},
      {"http://127.0.0.1:4000/#top", "http://127.0.0.1:4000/#top?panel=learning"},
      {"http://127.0.0.1:4000/#a?b", "http://127.0.0.1:4000/#a?b&panel=learning"},
      {"", "?panel=learning"},
  };
  for (const auto& c : cases) EXPECT_EQ(learning_window_url(c.base), c.formed) << c.base;
}

TEST(LearningWindow, OpensOnTopAndPopOutBringsAClosedOneBack) {
  WindowHost host;
  // An empty base forms only ?panel=learning, which is no absolute URL, so the command fails and
  // leaves no window behind.
  const auto empty = host.call("open_learning_window", {{"sidecarUrl", ""}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "relative URL without a base");
  EXPECT_FALSE(host.shell_.window_record("learning"));
  EXPECT_TRUE(host.call("close_learning_window"));  // nothing to close

  ASSERT_TRUE(host.call("open_learning_window", {{"sidecarUrl", "http://127.0.0.1:4000/"}}));
  auto learning = host.shell_.window_record("learning");
  ASSERT_TRUE(learning);
  EXPECT_EQ(learning->url, "http://127.0.0.1:4000/?panel=learning");
  EXPECT_EQ(learning->options.title, "Kestrune Learning Mode");
  EXPECT_EQ(learning->options.width, 620);
  EXPECT_EQ(learning->options.height, 240);
  EXPECT_TRUE(learning->options.always_on_top);
  EXPECT_TRUE(learning->options.resizable);
  EXPECT_TRUE(learning->options.minimizable);
  EXPECT_TRUE(learning->options.maximizable);
  // No position is requested here, unlike for the sign-in window.
  EXPECT_FALSE(learning->options.x);
  EXPECT_TRUE(learning->visible);

  ASSERT_TRUE(host.call("close_learning_window"));
  host.shell_.drain_main_thread();
  host.shell_.drain_main_thread();
  ASSERT_TRUE(host.shell_.window_record("learning"));
  EXPECT_FALSE(host.shell_.window_record("learning")->visible);

  // Pop out again, with another address: the same window is shown and focused, not navigated.
  ASSERT_TRUE(host.call("open_learning_window", {{"sidecarUrl", "http://127.0.0.1:5000/"}}));
  learning = host.shell_.window_record("learning");
  EXPECT_TRUE(learning->visible);
  EXPECT_TRUE(learning->focused);
  // Still port 4000: the address in the second call is ignored because the window already exists.
  EXPECT_EQ(learning->url, "http://127.0.0.1:4000/?panel=learning");
}

}  // namespace
}  // namespace kestrune::host
