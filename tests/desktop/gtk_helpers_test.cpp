// The GTK shell's parts that need no window: the folder asset source, origins and the navigation
// policy, accelerators, bridge messages and the main-thread queue.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "desktop_harness.h"
#include "shell/gtk/accelerator.h"
#include "shell/gtk/asset_source.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/main_thread_queue.h"
#include "shell/gtk/navigation_policy.h"

namespace kestrune::shell::gtk {
namespace {

// The folder is built on disk and each request path is checked for both bytes and content type. A
// path with no file behind it, such as /goals/12, still answers with index.html, so an empty
// answer never stands for "not found" while the entry page exists.
TEST(FolderAssetSource, ServesFilesBelowItsFolderWithTheEntryPageForEverythingElse) {
  const auto& home = desktop_testing::test_home();
  const auto root = home.root / "dist";
  // This also creates the root itself, and directories left from an earlier run are no error.
  std::filesystem::create_directories(root / "assets");
  std::filesystem::create_directories(root / "docs");
  // Each temporary stream closes at the end of its statement, so the bytes are on disk before the
  // source reads them. The files hold different words, which lets the answer tell which file was
  // served.
  std::ofstream(root / "index.html") << "entry";
  std::ofstream(root / "about.html") << "about";
  std::ofstream(root / "docs" / "index.html") << "docs";
  // The upper-case extension shows that the content type is chosen without regard to case.
  std::ofstream(root / "assets" / "app.JS") << "code";
  std::ofstream(home.root / "secret.txt") << "secret";
  // With an error code the link calls report failure instead of throwing, for example when the
  // link is already there.
  std::error_code ignored;
  std::filesystem::create_symlink(home.root / "secret.txt", root / "assets" / "link.txt", ignored);
  // Through this link /outside/secret.txt would reach the file next to the root, although the path
  // has no dots in it.
  std::filesystem::create_directory_symlink(home.root, root / "outside", ignored);

  const auto source = folder_asset_source(root);
  // The lookup tries more than the literal name: /about finds about.html and /docs/ finds
  // docs/index.html. The type belongs to the file that answers, so /index.html%00.js expects
  // text/html despite its ending.
  const struct {
    const char* request_path;
    const char* bytes;
    const char* content_type;
  } cases[] = {
      {"/", "entry", "text/html"},
      {"", "entry", "text/html"},
      {"/assets/app.JS", "code", "text/javascript"},
      {"/about", "about", "text/html"},
      {"/docs/", "docs", "text/html"},
      {"/goals/12", "entry", "text/html"},
      {"/index%2Ehtml", "entry", "text/html"},
      // What would lead outside the folder is never read; the entry page answers instead.
      {"/../secret.txt", "entry", "text/html"},
      {"/%2e%2e/secret.txt", "entry", "text/html"},
      {"/assets/../../secret.txt", "entry", "text/html"},
      {"/assets/link.txt", "entry", "text/html"},
      {"/outside/secret.txt", "entry", "text/html"},
      {"/index.html%00.js", "entry", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request_path);
    const auto answer = source(c.request_path);
    // The answer is dereferenced below, so an empty one has to end the test here.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, c.bytes);
    EXPECT_EQ(answer->second, c.content_type);
  }
  // Making a source for a missing folder succeeds; the request is what comes back empty, since
  // there is no entry page to fall back on.
  EXPECT_FALSE(folder_asset_source(home.root / "no-such-folder")("/").has_value());
}

TEST(Origin, IsSchemeHostAndPortOfTheAddress) {
  // Default ports are dropped and others kept: http with 80 and https with 443 lose the port, 8443
  // stays. Scheme and host come out in lower case. Addresses without a host, and text that is no
  // address, give the word "null". A malformed query such as q=100% must not cost the address its
  // origin.
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"asset://localhost/index.html", "asset://localhost"},
      {"http://127.0.0.1:5123/?_dt=abc", "http://127.0.0.1:5123"},
      {"http://127.0.0.1:5123/?q=100%", "http://127.0.0.1:5123"},
      {"http://127.0.0.1:5123/files/%FF?q=%FF", "http://127.0.0.1:5123"},
      {"HTTP://LocalHost:80/x", "http://localhost"},
      {"https://auth.example:443/sign-in", "https://auth.example"},
      {"https://auth.example:8443/", "https://auth.example:8443"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"about:blank", "null"},
      {"data:text/html,hi", "null"},
      {"not a url", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST(NavigationPolicy, ApplicationWindowsStayOnTheShellsPagesAndTheSidecarsOrigin) {
  using enum NavigationVerdict;
  using enum NavigationKind;
  const struct {
    const char* window;
    const char* url;
    NavigationKind kind;
    NavigationVerdict verdict;
  } cases[] = {
      {"main", "asset://localhost/index.html", other, allow},
      {"main", "http://127.0.0.1:40123/?_dt=x", other, allow},
      {"learning", "http://127.0.0.1:40123/?panel=learning", other, allow},
      // The sidecar's own addresses stay readable whatever their query holds.
      {"main", "http://127.0.0.1:40123/?q=100%", other, allow},
      {"main", "http://127.0.0.1:40123/?q=%FF", link, allow},
      // A project's dev server on another loopback port is not the application.
      {"main", "http://127.0.0.1:5173/", link, open_in_browser},
      {"main", "http://127.0.0.1:5173/", other, refuse},
      {"learning", "http://localhost:40123/", link, open_in_browser},
      {"main", "about:blank", other, allow},
      {"main", "https://kestrune.dev/docs", link, open_in_browser},
      {"main", "http://127.0.0.10/", link, open_in_browser},
      {"main", "https://kestrune.dev/docs", other, refuse},
      {"main", "https://127.0.0.1/", other, refuse},
      {"main", "file:///etc/passwd", link, refuse},
      {"main", "https://kestrune.dev/new", new_window, open_in_browser},
      {"main", "asset://localhost/other.html", new_window, refuse},
      // Only the sign-in window's own navigations can be sign-in callbacks.
      {"main", "kestrune://auth/callback?code=1", other, refuse},
      {"main", "KESTRUNE://auth/callback?code=1", link, refuse},
      {"learning", "kestrune://auth/callback?code=1", link, refuse},
      {"auth", "kestrune://auth/callback?code=1", other, deep_link},
      {"auth", "kestrune://auth/callback?code=1", new_window, refuse},
      {"auth", "https://auth.kestrune.dev/sign-in", other, allow},
      {"auth", "http://127.0.0.1:40123/", other, allow},
      {"auth", "asset://localhost/index.html", other, allow},
      {"auth", "file:///etc/passwd", other, refuse},
      {"auth", "https://elsewhere.example/", new_window, open_in_browser},
      {"main", "::not a url::", other, refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(c.window, c.url, c.kind, "http://127.0.0.1:40123"), c.verdict)
        << c.window << " " << c.url;
  }
}

TEST(Accelerator, ParsesModifiersAndKey) {
  // After the key come the flags for control, shift, alt and super, in that order. Letters expect
  // the lower-case key even when Shift is absent from the text, so "N" gives GDK_KEY_n. In
  // "Ctrl++" the first plus separates and the second is the key.
  const struct {
    const char* text;
    Accelerator expected;
  } cases[] = {
      {"CmdOrCtrl+N", {GDK_KEY_n, true, false, false, false}},
      {"CmdOrCtrl+,", {GDK_KEY_comma, true, false, false, false}},
      {"CmdOrCtrl+Shift+.", {GDK_KEY_period, true, true, false, false}},
      {"CommandOrControl+1", {GDK_KEY_1, true, false, false, false}},
      {"Alt+F4", {GDK_KEY_F4, false, false, true, false}},
      {"Super+Space", {GDK_KEY_space, false, false, false, true}},
      {"ctrl+shift+enter", {GDK_KEY_Return, true, true, false, false}},
      {"Ctrl++", {GDK_KEY_plus, true, false, false, false}},
      {"F12", {GDK_KEY_F12, false, false, false, false}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_accelerator(c.text);
    // The message is evaluated only on failure, so the error is not asked of a successful result.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
  // A text must end in exactly one known key with known modifiers before it. These miss that in
  // turn: nothing at all, no key after the plus, modifiers only, an unknown modifier, an unknown
  // key, a function key beyond the accepted range, and a key placed first.
  for (const char* invalid : {"", "CmdOrCtrl+", "Ctrl+Shift", "Hyper+N", "Ctrl+Banana", "F25", "N+Ctrl"}) {
    EXPECT_FALSE(parse_accelerator(invalid).has_value()) << invalid;
  }
}

TEST(BridgeMessage, NeedsTheTokenAndACommand) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  // Each raw string ends just before the token so that the token can be spliced in. Missing and
  // null args both become an empty object, while an array passes through unchanged. A wrong or
  // absent token, or a command that is not a string, gives no call.
  const struct {
    std::string message;
    std::optional<BridgeCall> expected;
  } cases[] = {
      {R"({"token":")" + token + R"(","command":"echo","args":{"x":1}})", BridgeCall{"echo", {{"x", 1}}}},
      {R"({"token":")" + token + R"(","command":"ping"})", BridgeCall{"ping", nlohmann::json::object()}},
      {R"({"token":")" + token + R"(","command":"ping","args":null})",
       BridgeCall{"ping", nlohmann::json::object()}},
      {R"({"token":")" + token + R"(","command":"list","args":[1,2]})", BridgeCall{"list", {1, 2}}},
      {R"({"command":"echo","args":{}})", std::nullopt},
      {R"({"token":"guess","command":"echo"})", std::nullopt},
      {R"({"token":")" + token + R"(","command":7})", std::nullopt},
      {R"({"token":")" + token + R"("})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto call = parse_bridge_message(c.message, token);
    // Both sides must agree on whether there is a call before either is dereferenced.
    ASSERT_EQ(call.has_value(), c.expected.has_value());
    if (!call) continue;
    EXPECT_EQ(call->command, c.expected->command);
    EXPECT_EQ(call->args, c.expected->args);
  }
  // Two calls must differ, so a token is made afresh each time and not kept as a constant.
  EXPECT_NE(make_bridge_token(), make_bridge_token());
  EXPECT_EQ(make_bridge_token().size(), 32u);
}

// Runs the default main context until the condition holds (bounded).
bool iterate_until(const std::function<bool()>& condition) {
  // Each attempt first runs everything that is ready, then tests the condition. The iteration does
  // not block, because with nothing pending a blocking one could outlast the time limit.
  return desktop_testing::eventually([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return condition();
  });
}

TEST(MainThreadQueue, RunsWorkInTheOrderEachThreadHandedItOver) {
  MainThreadQueue queue;
  std::mutex mutex;
  std::map<int, std::vector<int>> ran;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 4; ++thread) {
    // The thread number is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, thread] {
      for (int step = 0; step < 50; ++step) {
        EXPECT_FALSE(queue.on_main_thread());
        // The first callable is the work, the second is what runs if the work is abandoned; here
        // it is left empty.
        queue.post({[&, thread, step] {
                      std::lock_guard lock(mutex);
                      ran[thread].push_back(step);
                    },
                    {}});
      }
    });
  }
  // Joining before open() means all 200 posts happen while the queue is still closed to the main
  // loop, so it has to keep them until then.
  for (auto& thread : threads) thread.join();
  // The thread that calls open() is from then on the main thread, as the next line checks.
  queue.open();
  EXPECT_TRUE(queue.on_main_thread());
  ASSERT_TRUE(iterate_until([&] {
    std::lock_guard lock(mutex);
    // The size check matters: all_of over an empty map is true, and would end the wait before any
    // work ran.
    return ran.size() == 4 &&
           std::all_of(ran.begin(), ran.end(), [](const auto& entry) { return entry.second.size() == 50; });
  }));
  // Only the order within one thread is promised; work of different threads may interleave.
  for (const auto& [thread, steps] : ran) EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end())) << thread;
  queue.close();
}

TEST(MainThreadQueue, ClosingAbandonsWhatIsQueuedAndRefusesMore) {
  MainThreadQueue queue;
  queue.open();
  int runs = 0;
  int abandons = 0;
  // Posting from the main thread queues the work too. Nothing runs inside post(), so the three
  // items are still waiting when close() comes.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.post({[&] { ++runs; }, [&] { ++abandons; }}));
  queue.close();
  // The abandon callbacks have run by the time close() returns, without an iteration of the main
  // context.
  EXPECT_EQ(abandons, 3);
  // A refused post calls neither callback: the count of abandons is still 3 at the end, so the
  // caller must handle the false result itself.
  EXPECT_FALSE(queue.post({[&] { ++runs; }, [&] { ++abandons; }}));
  EXPECT_FALSE(queue.is_open());
  // Draining the context shows that no source left from before close() still runs the work.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(abandons, 3);
}

}  // namespace
}  // namespace kestrune::shell::gtk
