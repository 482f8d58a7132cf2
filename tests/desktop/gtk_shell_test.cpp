/*
 * Runs the GTK shell inside a Session and checks the main window's geometry, the bridge between
 * page and host, and what the host hears while the set-up hook waits. A test gives Session a map
 * of pages, passes a script to run() and compares what the host recorded, its loads and calls,
 * with what the page did. Inside a script, direct GTK and WebKit calls go through on_main, while
 * the shell's own methods are called straight from the script's thread. A failed ASSERT leaves
 * just the lambda it stands in, so the outcome of run() is checked separately afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <set>
#include <thread>

#include "desktop_harness.h"

namespace kestrune::desktop_testing {
namespace {

using shell::Window;

Pages plain_pages() {
  return {{"/index.html", "<!doctype html><title>index</title><p>Kestrune test page</p>"}};
}

// Reads GTK state directly, so callers wrap it in on_main. The pair is width first, then height.
std::pair<int, int> window_size(GtkShell& shell, const std::string& label) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(shell.native_window(label), &width, &height);
  return {width, height};
}

TEST(GtkShellWindows, MainWindowOpensAtItsConfiguredSizeOnThePageOfTheAssetScheme) {
  Session session(plain_pages());
  const auto outcome = session.run([](Session& s) {
    ASSERT_TRUE(s.wait_for_finished_load("main", index_url));
    EXPECT_EQ(s.on_main([&] { return window_size(s.shell, "main"); }), std::pair(1440, 820));
    // The title is copied into a std::string while still on the main thread, because the pointer
    // GTK returns belongs to the window.
    EXPECT_EQ(s.on_main([&] { return std::string(gtk_window_get_title(s.shell.native_window("main"))); }),
              "");
    EXPECT_TRUE(s.on_main([&] { return bool(gtk_window_get_decorated(s.shell.native_window("main"))); }));
    EXPECT_TRUE(s.on_main([&] { return bool(gtk_window_get_resizable(s.shell.native_window("main"))); }));
    // GTK keeps a smaller size request to the window's minimum.
    s.on_main([&] { gtk_window_resize(s.shell.native_window("main"), 100, 100); });
    // A resize takes effect only after a round trip to the display, so the size is polled. The
    // request for 100 by 100 ends at 960 by 600.
    EXPECT_TRUE(eventually(
        [&] { return s.on_main([&] { return window_size(s.shell, "main"); }) == std::pair(960, 600); }));
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, Session::script_end_code);
}

// Reports what a page stored in window.__settled, through a second bridge call.
const std::string report_settled =
    "window.__pending.then(() => __KESTRUNE_BRIDGE__.invoke('report', {settled: window.__settled, "
    "evaluated: typeof window.__evaluated}))";

// The args text is pasted in as JavaScript source, so "{x: 1}" becomes an object literal and not a
// string. Both outcomes are handled in one then(), which leaves __pending fulfilled even after a
// rejection; report_settled relies on that to send its report for the reject case too. The typeof
// is stored because the value alone would not tell a rejection with a plain string from one with
// an Error.
std::string page_calling(const std::string& command, const std::string& args) {
  return "<!doctype html><script>window.__pending = __KESTRUNE_BRIDGE__.invoke('" + command + "', " + args +
         ").then(value => { window.__settled = {status: 'fulfilled', value: value, type: typeof value}; },"
         " error => { window.__settled = {status: 'rejected', value: error, type: typeof error}; "
         "});</script>";
}

TEST(GtkShellBridge, AnAnswerReachesThePageAsDataAndARejectionAsItsText) {
  // A text that would run if the answer were evaluated as script instead of parsed as JSON.
  const std::string breakout = R"("); window.__evaluated = true; (")";
  const struct {
    const char* name;
    std::string page;
    // What window.__settled must hold. The type is JavaScript's typeof, so the list case expects
    // "object" for its array.
    nlohmann::json settled;
  } cases[] = {
      {"echo",
       page_calling("echo", "{x: 1}"),
       {{"status", "fulfilled"}, {"value", {{"x", 1}}}, {"type", "object"}}},
      {"echo-breakout",
       page_calling("echo", "{text: " + nlohmann::json(breakout).dump() + "}"),
       {{"status", "fulfilled"}, {"value", {{"text", breakout}}}, {"type", "object"}}},
      {"echo-list",
       page_calling("echo", "[1, 'two', null]"),
       {{"status", "fulfilled"}, {"value", {1, "two", nullptr}}, {"type", "object"}}},
      {"reject",
       page_calling("reject", "{message: 'the thing failed'}"),
       {{"status", "rejected"}, {"value", "the thing failed"}, {"type", "string"}}},
  };
  Pages pages = plain_pages();
  for (const auto& c : cases) pages["/" + std::string(c.name) + ".html"] = c.page;
  Session session(pages);
  const auto outcome = session.run([&](Session& s) {
    ASSERT_TRUE(s.wait_for_finished_load("main", index_url));
    // Index of the next "report" call. Each case produces exactly one, so the first waits for call
    // 0 and the fourth for call 3, and an earlier page's report is never taken for the current
    // one.
    std::size_t reports = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string url = "asset://localhost/" + std::string(c.name) + ".html";
      ASSERT_TRUE(s.shell.navigate_webview(Window{"main"}, url).has_value());
      ASSERT_TRUE(s.wait_for_finished_load("main", url));
      // The report is asked for from outside the page, after its load has finished. Every
      // navigation gives a fresh window object, so nothing settled by the previous case can show
      // up here.
      ASSERT_TRUE(s.shell.eval_script(Window{"main"}, report_settled).has_value());
      const auto report = s.wait_for_call("report", reports++);
      ASSERT_TRUE(report.has_value());
      EXPECT_EQ(report->args["settled"], c.settled);
      // If the breakout text had run as script, __evaluated would be true and this would read
      // "boolean".
      EXPECT_EQ(report->args["evaluated"], "undefined");
      EXPECT_EQ(report->window_label, "main");
    }
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

// The page lies about its origin in two ways: inside the arguments of a proper call, and in a
// message posted straight to the native handler, past invoke(). The second must be refused, which
// the page reports as "forged-refused"; if it were accepted, "forged-answered" would arrive
// instead.
TEST(GtkShellBridge, TheOriginIsTheWebViewsWhateverThePageClaims) {
  const std::string claims =
      "<!doctype html><script>"
      "__KESTRUNE_BRIDGE__.invoke('report', {origin: 'https://evil.example', window_label: 'auth'});"
      "window.webkit.messageHandlers.kestruneBridge.postMessage("
      "  {command: 'forged', args: {}, origin: 'https://evil.example'})"
      "  .then(() => __KESTRUNE_BRIDGE__.invoke('forged-answered', {}),"
      "        error => __KESTRUNE_BRIDGE__.invoke('forged-refused', {text: String(error && error.message || "
      "error)}));"
      "</script>";
  PageServer server(claims);
  ASSERT_NE(server.port(), 0);
  Pages pages = plain_pages();
  pages["/claims.html"] = claims;
  Session session(pages);
  const auto outcome = session.run([&](Session& s) {
    ASSERT_TRUE(s.wait_for_finished_load("main", index_url));
    // The page server stands in for the sidecar, the one http origin window main may show.
    s.shell.set_sidecar_origin("http://127.0.0.1:" + std::to_string(server.port()));
    const struct {
      std::string url;
      std::string origin;
    } cases[] = {
        {"asset://localhost/claims.html", "asset://localhost"},
        {server.url("/claims"), "http://127.0.0.1:" + std::to_string(server.port())},
    };
    // One index serves both waits, because each page sends one "report" and one "forged-refused".
    std::size_t seen = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.url);
      ASSERT_TRUE(s.shell.navigate_webview(Window{"main"}, c.url).has_value());
      const auto report = s.wait_for_call("report", seen);
      const auto refused = s.wait_for_call("forged-refused", seen);
      ++seen;
      ASSERT_TRUE(report.has_value());
      EXPECT_EQ(report->origin, c.origin);
      EXPECT_EQ(report->window_label, "main");
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(refused->origin, c.origin);
    }
    // Both pages have sent "forged-refused" by now, which they do only after the forged message
    // was settled. An empty list therefore means it was never delivered, not that it is still on
    // its way.
    const auto records = s.records();
    EXPECT_TRUE(records.calls_named("forged").empty());
    EXPECT_TRUE(records.calls_named("forged-answered").empty());
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

TEST(GtkShellBridge, ScriptsCanBeEvaluatedFromOtherThreads) {
  Session session(plain_pages());
  const auto outcome = session.run([](Session& s) {
    ASSERT_TRUE(s.wait_for_finished_load("main", index_url));
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 4; ++worker) {
      // The worker number is captured by value because the loop goes on changing it. The session
      // may be captured by reference, since the threads are joined before the script ends.
      workers.emplace_back([&s, worker] {
        const auto evaluated = s.shell.eval_script(
            Window{"main"}, "__KESTRUNE_BRIDGE__.invoke('report', {worker: " + std::to_string(worker) + "})");
        EXPECT_TRUE(evaluated.has_value());
      });
    }
    for (auto& worker : workers) worker.join();
    // Joining shows only that the scripts were handed over. The calls they make arrive later and
    // in no fixed order, hence the wait for four and the comparison as a set.
    ASSERT_TRUE(s.wait_for([](const Records& r) { return r.calls_named("report").size() == 4; }));
    std::set<int> reported;
    for (const auto& call : s.records().calls_named("report"))
      reported.insert(call.args["worker"].get<int>());
    EXPECT_EQ(reported, (std::set<int>{0, 1, 2, 3}));
    EXPECT_FALSE(s.shell.eval_script(Window{"missing"}, "1").has_value());
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

TEST(GtkShellBridge, APageWhoseWebProcessEndsIsLoadedAgain) {
  Session session(plain_pages());
  const auto outcome = session.run([](Session& s) {
    ASSERT_TRUE(s.wait_for_finished_load("main", index_url));
    s.on_main([&] { webkit_web_view_terminate_web_process(s.shell.native_web_view("main")); });
    // Waits for the second finished load of the same address. The first is already on record and
    // would satisfy a plain wait at once, before the reload.
    ASSERT_TRUE(s.wait_for_finished_load("main", index_url, 2));
    ASSERT_TRUE(s.shell.eval_script(Window{"main"}, "__KESTRUNE_BRIDGE__.invoke('report', {})").has_value());
    EXPECT_TRUE(s.wait_for_call("report").has_value());
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

TEST(GtkShellSetUp, WhileTheHookWaitsThePageLoadsButTheHostHearsOfItOnlyAfterTheHook) {
  Session session({{"/index.html", page_calling("echo", "{\"n\": 1}")}});
  bool loaded_during_hook = false;
  Records heard_during_hook;
  // The hook uses WebKit without on_main and pumps the shell itself. It only gathers facts into
  // the two locals, which are checked after run() has returned.
  session.during_setup = [&](GtkShell& shell) {
    WebKitWebView* view = shell.native_web_view("main");
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      // A plain sleep would hold up the main loop, through which WebKit reports progress, and the
      // load would never be seen to finish.
      shell.wait_for(std::chrono::milliseconds(20), {});
      const char* uri = webkit_web_view_get_uri(view);
      // Not loading is no proof of a finished load, as a view that has yet to begin is not loading
      // either. The address is therefore compared as well.
      if (!webkit_web_view_is_loading(view) && uri != nullptr && uri == index_url) {
        loaded_during_hook = true;
        break;
      }
    }
    // The page has run its script by now: its command waits as well.
    shell.wait_for(std::chrono::milliseconds(200), {});
    heard_during_hook = session.records();
  };
  const auto outcome = session.run([](Session& s) {
    ASSERT_TRUE(s.wait_for_finished_load("main", index_url));
    const auto call = s.wait_for_call("echo");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->args, nlohmann::json({{"n", 1}}));
    // What was held back during the hook must come out complete and in order: started, then
    // finished. The size check guards the two index accesses.
    const auto loads = s.records().loads;
    ASSERT_GE(loads.size(), 2u);
    EXPECT_EQ(loads[0].phase, PageLoad::Phase::started);
    EXPECT_EQ(loads[1].phase, PageLoad::Phase::finished);
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // Gives the two checks below their meaning: the page had finished loading inside the hook, so
  // empty records show that its events were withheld and not merely late.
  EXPECT_TRUE(loaded_during_hook);
  EXPECT_TRUE(heard_during_hook.loads.empty());
  EXPECT_TRUE(heard_during_hook.calls.empty());
}

}  // namespace
}  // namespace kestrune::desktop_testing
