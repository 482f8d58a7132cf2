/*
 * Runs a headless window shell through its public calls and checks what handlers, pages and
 * callers get back. The tests that start a shell first fill a Registrations, move it into start
 * together with an application context, and then act as a page or as the user. A page call returns
 * a future, so its get blocks until the command is answered. Effects of closing a window or
 * loading a page are looked at only after drain_main_thread. The last test checks the order in
 * which a shell ends its tasks and threads when it is destroyed.
 */
#include "shell/headless/headless_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace kestrune::shell {
namespace {

// Builds a new context from the embedded assets for each start, so no test sees one that another
// has used.
manifest::ApplicationContext context() {
  return *manifest::build_application_context(manifest::embedded_asset_table(), 4000);
}

TEST(HeadlessShell, CreatesTheConfiguredMainWindowBeforeSetUpAndLoadsItsPageAfter) {
  HeadlessShell shell;
  std::vector<std::string> seen;
  Registrations registrations;
  registrations
      .page_load_handler([&](WindowShell&, const PageLoad& load) {
        // Other phases of the same load are left out, so they cannot add entries to the list
        // compared below.
        if (load.phase == PageLoad::Phase::started) seen.push_back("load " + load.url);
      })
      .setup_hook([&](WindowShell& s) -> Result<void> {
        // Looking the window up from inside the hook shows whether it already exists at that
        // moment, which the finished state after start could not tell.
        seen.push_back(s.get_window("main") ? "setup with main" : "setup without main");
        return {};
      });
  ASSERT_TRUE(shell.start(std::move(registrations), context()));
  // The load is recorded while the main thread's work is drained; comparing the list earlier could
  // miss it.
  shell.drain_main_thread();

  // The order of the two entries is the point here. The configured page index.html shows up as a
  // full asset URL.
  EXPECT_EQ(seen, (std::vector<std::string>{"setup with main", "load asset://localhost/index.html"}));
  const auto main_window = shell.window_record("main");
  ASSERT_TRUE(main_window);
  EXPECT_EQ(main_window->options.width, 1440);
  EXPECT_EQ(main_window->options.height, 820);
  EXPECT_EQ(main_window->options.min_width, 960);
  EXPECT_EQ(main_window->options.min_height, 600);
  EXPECT_EQ(main_window->options.title, "");
  EXPECT_TRUE(main_window->visible);
}

TEST(HeadlessShell, AFailedSetUpStopsTheApplication) {
  HeadlessShell shell;
  Registrations registrations;
  registrations.setup_hook([](WindowShell&) -> Result<void> { return failure("no tray"); });
  const auto started = shell.start(std::move(registrations), context());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no tray");
  // A failed set-up also ends the loop, with -1 as its exit code. The five seconds only bound the
  // wait if it does not.
  EXPECT_EQ(shell.wait_for_exit(std::chrono::seconds(5)), -1);
}

TEST(HeadlessShell, PagesReachTheCommandHandlerWithTheirWindowAndOrigin) {
  HeadlessShell shell;
  Registrations registrations;
  registrations.invoke_handler([](WindowShell&, const Invocation& call, Responder respond) {
    // Returning false without using the responder leaves the answer to the shell, which rejects
    // the call with its own "not found" text, checked below.
    if (call.command == "unknown") return false;
    if (call.command == "fail") {
      respond(failure("it failed"));
    } else {
      respond(CommandValue{{"command", call.command},
                           {"window", call.window_label},
                           {"origin", call.origin},
                           {"args", call.args}});
    }
    // True claims the command, also when the answer given was a failure: a rejected command is
    // still a known one.
    return true;
  });
  ASSERT_TRUE(shell.start(std::move(registrations), context()));

  const auto answer = shell.invoke_as_page("main", "asset://localhost", "get_app_version", {{"x", 1}}).get();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["window"], "main");
  EXPECT_EQ((*answer)["origin"], "asset://localhost");
  EXPECT_EQ((*answer)["args"]["x"], 1);

  const auto rejected = shell.invoke_as_page("main", "asset://localhost", "fail", {}).get();
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "it failed");

  const auto unknown = shell.invoke_as_page("main", "asset://localhost", "unknown", {}).get();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Command unknown not found");

  // No window "auth" was opened, and the handler would have answered "x" with a value, so this
  // failure must come from the shell before the handler is reached.
  EXPECT_FALSE(shell.invoke_as_page("auth", "https://example.test", "x", {}).get());
}

TEST(HeadlessShell, ARefusedCloseKeepsTheWindowAndExitEndsTheLoop) {
  HeadlessShell shell;
  Registrations registrations;
  registrations.window_event_handler([](WindowShell& s, const WindowEvent& event, CloseRequest& request) {
    if (event.kind == WindowEvent::Kind::close_requested) {
      // The refusal keeps the window, and hiding it is a separate step: this pair is how a close
      // button can send an application to the background.
      s.refuse_close(request);
      (void)s.hide_window(event.window);
    }
  });
  ASSERT_TRUE(shell.start(std::move(registrations), context()));

  shell.request_close("main");
  shell.drain_main_thread();
  const auto main_window = shell.window_record("main");
  // The record must still exist although a close was asked for; only its visibility has changed.
  ASSERT_TRUE(main_window);
  EXPECT_FALSE(main_window->visible);

  ASSERT_TRUE(shell.eval_script(Window{"main"}, "window.dispatchEvent(new Event('x'))"));
  EXPECT_EQ(shell.window_record("main")->scripts.size(), 1u);

  // The code given here comes back from wait_for_exit, which also shows that the refused close had
  // not ended the loop before.
  shell.exit_app(0);
  EXPECT_EQ(shell.wait_for_exit(std::chrono::seconds(5)), 0);
}

TEST(HeadlessShell, StateIsKeptByType) {
  HeadlessShell shell;
  struct Flag {
    bool on = false;
  };
  // A type that was never stored gives null rather than a default object, so callers have to
  // check.
  EXPECT_EQ(shell.get_state<Flag>(), nullptr);
  shell.manage_state(std::make_shared<Flag>(Flag{true}));
  ASSERT_NE(shell.get_state<Flag>(), nullptr);
  EXPECT_TRUE(shell.get_state<Flag>()->on);
}

TEST(HeadlessShell, AWebSocketConnectionServesOnlyThePageThatOpenedItAndClosesWhenItIsLeft) {
  HeadlessShell shell;
  Registrations registrations;
  registrations.facility(Facility::websocket);
  ASSERT_TRUE(shell.start(std::move(registrations), context()));
  // A second window with the same origin, so that the refusal below can only depend on the window
  // and not on the origin.
  ASSERT_TRUE(shell.open_window({.label = "learning"}));
  const std::string page = "asset://localhost";
  const auto send = [&](const std::string& window, std::uint64_t id) {
    return shell
        .invoke_as_page(window, page, "websocket:send",
                        {{"id", id}, {"message", {{"type", "text"}, {"data", "hi"}}}})
        .get();
  };
  // The test starts no server for this address and still expects the connection to succeed and to
  // return an id.
  const auto connected =
      shell.invoke_as_page("main", page, "websocket:connect", {{"url", "ws://127.0.0.1:9/"}}).get();
  ASSERT_TRUE(connected) << connected.error();
  const auto id = (*connected)["id"].get<std::uint64_t>();

  const auto from_another_window = send("learning", id);
  ASSERT_FALSE(from_another_window);
  EXPECT_EQ(from_another_window.error(), "no WebSocket connection " + std::to_string(id) + " of this page");
  ASSERT_TRUE(send("main", id));
  // Two sends were tried and one is recorded, so the refused one from the other window left
  // nothing behind.
  EXPECT_EQ(shell.websocket_record(id)->sent.size(), 1u);

  // Leaving the page ends its connection. The queue is drained before the record is looked up, so
  // the close has taken place.
  shell.load_page("main", "asset://localhost/other.html");
  shell.drain_main_thread();
  EXPECT_FALSE(shell.websocket_record(id));
  // Even the window that opened the connection can no longer use the id, as its new page never
  // opened it.
  EXPECT_FALSE(send("main", id));
}

// Under the sanitizers a task that reached into a destroyed shell would be reported.
TEST(HeadlessShell, TasksAndLongLivedThreadsEndBeforeAnythingOfTheShellIsDestroyed) {
  // Held by pointer so that the test picks the moment of destruction. The promises and the counter
  // below are used by reference from other threads, so the shell has to be gone before they leave
  // scope.
  auto shell = std::make_unique<HeadlessShell>();
  ASSERT_TRUE(shell->open_window({.label = "main"}));
  std::promise<void> task_running;
  std::promise<void> thread_running;
  std::atomic<int> scripts_after_the_end{0};
  shell->spawn_task([&, running = &task_running, &live = *shell] {
    running->set_value();
    // Keeps the task busy while the shell is being destroyed, so that its script call falls into
    // the destruction.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)live.eval_script(Window{"main"}, "late()");
  });
  shell->spawn_thread([&, running = &thread_running, &live = *shell](std::stop_token ending) {
    running->set_value();
    while (!ending.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)live.eval_script(Window{"main"}, "last()");
    ++scripts_after_the_end;
  });
  // Both must be running before the shell goes; otherwise the test could pass without either
  // having touched it.
  task_running.get_future().wait();
  thread_running.get_future().wait();
  shell.reset();
  // Only the long-lived thread counts up, after its last script call. Reading 1 directly after
  // reset proves that the destructor asked it to stop and waited for it.
  EXPECT_EQ(scripts_after_the_end, 1);
}

}  // namespace
}  // namespace kestrune::shell
