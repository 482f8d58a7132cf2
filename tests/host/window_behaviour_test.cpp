/*
 * Drives the menu, tray, page-load and window-event handlers against a headless shell and checks
 * what they leave in its window records: scripts run, address, visibility and focus. Each test
 * makes its own shell, so nothing carries over from one to the next. Expected scripts come from
 * small helpers that build the exact text. Where work finishes on another thread, a test polls the
 * record for a limited number of tries; where it is queued, the test drains the shell's main
 * thread before looking.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/app_menu.h"
#include "host/sidecar_launch.h"
#include "host/tray.h"
#include "host/window_handlers.h"
#include "shell/headless/headless_shell.h"

namespace kestrune::host {
namespace {

// A sidecar that is seen listening from the start.
std::shared_ptr<SidecarReadiness> listening_sidecar() {
  // The probe says yes to any process and port, so nothing has to listen on 4000 and 4242 need not
  // be a real process id.
  auto readiness = std::make_shared<SidecarReadiness>(4000, [](pid_t, std::uint16_t) { return true; });
  readiness->started(4242);
  return readiness;
}

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The view name is pasted into the script without escaping, so it must not contain quotes or
// backslashes. The result is compared as a whole string, which makes spacing and quoting part of
// the expectation.
std::string navigate(const std::string& view) {
  return "window.dispatchEvent(new CustomEvent(\"kestrune:navigate\", { detail: \"" + view + "\" }))";
}
std::string event(const std::string& name) {
  return "window.dispatchEvent(new CustomEvent(\"" + name + "\"))";
}
const std::string key_n = "window.dispatchEvent(new KeyboardEvent('keydown', { key: \"n\", metaKey: true }))";

// Returns a copy, so a caller can compare it with a later state. The record is dereferenced
// unchecked: main must be open.
std::vector<std::string> scripts_in_main(shell::HeadlessShell& shell) {
  return shell.window_record("main")->scripts;
}

TEST(ApplicationMenu, EachItemFiresItsScriptIntoMainWithoutShowingIt) {
  const struct {
    const char* id;
    // No value means that the id must leave main untouched. "Settings" shows that ids are matched
    // with their letter case, and "tray_dashboard" that a tray id is not taken for a menu id.
    std::optional<std::string> script;
  } items[] = {
      {"settings", navigate("settings")},
      {"new_goal", key_n},
      {"quick_launch", key_n},
      {"new_mission", event("kestrune:open-mission")},
      {"import_session", navigate("sessions")},
      {"import_paper", event("kestrune:import-paper")},
      {"view_dashboard", navigate("dashboard")},
      {"view_floor3d", navigate("floor3d")},
      {"view_ledger", navigate("ledger")},
      {"command_palette", event("kestrune:command-palette")},
      {"toggle_sidebar", event("kestrune:toggle-sidebar")},
      {"help_support", event("kestrune:bug-report")},
      {"window_zoom", std::nullopt},
      {"window_front", std::nullopt},
      {"Settings", std::nullopt},
      {"tray_dashboard", std::nullopt},
  };
  for (const auto& item : items) {
    SCOPED_TRACE(item.id);
    // A new shell for each item keeps the list of scripts to what this one id fired, so
    // ElementsAre can demand exactly one.
    shell::HeadlessShell shell;
    (void)shell.open_window({.label = "main", .visible = false});
    menu_event_handler(shell, item.id);
    const auto scripts = scripts_in_main(shell);
    if (item.script) {
      EXPECT_THAT(scripts, ElementsAre(*item.script));
    } else {
      EXPECT_TRUE(scripts.empty());
    }
    EXPECT_FALSE(shell.window_record("main")->visible);
  }
  shell::HeadlessShell without_main;
  menu_event_handler(without_main, "settings");  // nothing to do, nothing fails
}

TEST(ApplicationMenu, HelpPagesGoThroughTheBridgeOrWindowOpenAndPageKeysAreLeftToThePage) {
  const auto docs = menu_item_script("help_docs");
  // Asserted rather than expected, because the lines below dereference the result.
  ASSERT_TRUE(docs);
  EXPECT_THAT(*docs, HasSubstr("/docs\""));
  EXPECT_THAT(*docs, HasSubstr("invoke('open_url', { url: url })"));
  EXPECT_THAT(*docs, HasSubstr("window.open(url)"));

  shell::HeadlessShell shell;
  const auto menu = build_app_menu(shell);
  ASSERT_TRUE(menu);
  std::vector<std::string> labels;
  std::vector<std::string> page_keys;
  // Only the direct children of each submenu are visited. Both lists are gathered in menu order,
  // so the comparisons below fix the order of the submenus and of the shortcuts as well as their
  // presence.
  for (const auto& submenu : menu->items) {
    labels.push_back(submenu.label);
    for (const auto& item : submenu.children) {
      if (item.accelerator_handled_by_page) page_keys.push_back(item.accelerator);
    }
  }
  EXPECT_THAT(labels, ElementsAre("Kestrune", "File", "Edit", "View", "Window", "Help"));
  EXPECT_THAT(page_keys,
              ElementsAre("CmdOrCtrl+N", "CmdOrCtrl+1", "CmdOrCtrl+2", "CmdOrCtrl+3", "CmdOrCtrl+4",
                          "CmdOrCtrl+5", "CmdOrCtrl+6", "CmdOrCtrl+7", "CmdOrCtrl+K"));
}

TEST(TrayMenu, ChoicesBringMainForwardThenTellThePage) {
  const struct {
    const char* id;
    // An empty list goes with shown = false: an id the tray does not know, whether it differs in
    // letter case or belongs to the application menu, must neither run a script nor raise the
    // window.
    std::vector<std::string> scripts;
    bool shown;
  } choices[] = {
      {"tray_new_goal", {key_n}, true},
      {"tray_dashboard", {navigate("dashboard")}, true},
      {"tray_floor", {navigate("floor")}, true},
      {"tray_settings", {navigate("settings")}, true},
      {"tray_Settings", {}, false},
      {"settings", {}, false},
  };
  for (const auto& choice : choices) {
    SCOPED_TRACE(choice.id);
    shell::HeadlessShell shell;
    (void)shell.open_window({.label = "main", .visible = false});
    tray_menu_event_handler(shell, choice.id);
    EXPECT_EQ(scripts_in_main(shell), choice.scripts);
    EXPECT_EQ(shell.window_record("main")->visible, choice.shown);
    EXPECT_EQ(shell.window_record("main")->focused, choice.shown);
  }
}

TEST(TrayMenu, NewMissionSetsTheStorageKeyThenOpensTheMissionBar800msLater) {
  shell::HeadlessShell shell;
  (void)shell.open_window({.label = "main"});
  // The two promises hold the delayed half of the action still: slept reports the duration that
  // was asked for, and resume lets the sleep end when the test is ready.
  std::promise<std::chrono::milliseconds> slept;
  auto slept_for = slept.get_future();
  std::promise<void> resume;
  auto resumed = resume.get_future().share();
  // The handler must return while this sleep is still pending, since resume is only set further
  // down; a handler that slept on the calling thread would hang the test. A second call would
  // throw, because a promise takes one value.
  tray_menu_event_handler(shell, "tray_new_mission", [&](std::chrono::milliseconds duration) {
    slept.set_value(duration);
    resumed.wait();
  });
  // Blocks until the sleep has been entered. The sleep cannot end yet, so main must hold the
  // storage script and nothing else at this point.
  EXPECT_EQ(slept_for.get(), 800ms);
  EXPECT_THAT(
      scripts_in_main(shell),
      ElementsAre("try { localStorage.setItem(\"kestrune:pending-open-mission\", '1') } catch(_) {}"));
  resume.set_value();
  // The second script arrives from the resumed work, so it is polled for: 500 tries of 2 ms, about
  // a second in all. If it never comes, the size check below fails instead of the test hanging.
  for (int i = 0; i < 500 && scripts_in_main(shell).size() < 2; ++i) std::this_thread::sleep_for(2ms);
  const auto scripts = scripts_in_main(shell);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_THAT(scripts[1], HasSubstr("localStorage.removeItem(\"kestrune:pending-open-mission\")"));
  EXPECT_THAT(scripts[1], HasSubstr(event("kestrune:open-mission")));
}

TEST(TrayMenu, QuitEndsTheApplicationEvenWithoutMain) {
  for (const bool with_main : {true, false}) {
    shell::HeadlessShell shell;
    shell::Registrations registrations;
    ASSERT_TRUE(shell.start(std::move(registrations),
                            *manifest::build_application_context(manifest::embedded_asset_table(), 4000)));
    // Starting the shell has already opened main, so the second round has to remove it to show
    // that quitting does not depend on that window.
    if (!with_main) {
      ASSERT_TRUE(shell.destroy_window(shell::Window{"main"}));
    }
    tray_menu_event_handler(shell, "tray_quit");
    EXPECT_EQ(shell.wait_for_exit(5s), 0);
  }
}

TEST(TrayActivity, ThePictureIsReappliedWhileAgentsRunAndOnceMoreOnlyAfterAnOddCount) {
  shell::HeadlessShell shell;
  const std::uint8_t pixel[4] = {1, 2, 3, 4};
  const shell::RgbaImage picture{pixel, 1, 1};
  AgentsActiveFlag flag;
  EXPECT_FALSE(tray_activity_step(shell, flag, picture, false));  // no icon, no agents
  ASSERT_TRUE(shell.create_tray({.id = "main", .icon = picture}, {}));

  const struct {
    bool active;
    bool phase_before;
    // The returned phase is meant to be passed to the next step, and each row starts with the
    // phase the row before it ended on. Two active steps go false, true, false and leave nothing
    // to undo; a single active step leaves true, which the following idle step takes back to
    // false.
    bool phase_after;
  } steps[] = {{true, false, true},
               {true, true, false},
               {false, false, false},
               {true, false, true},
               {false, true, false}};
  for (const auto& step : steps) {
    flag.active = step.active;
    EXPECT_EQ(tray_activity_step(shell, flag, picture, step.phase_before), step.phase_after);
  }
  ASSERT_TRUE(shell.tray_set_visible("main", false));
  flag.active = true;
  EXPECT_TRUE(tray_activity_step(shell, flag, picture, false));  // a hidden icon is still found
}

TEST(PageLoad, HostSchemePagesGoToTheSidecarAndLocalPagesGetTheDragScript) {
  const struct {
    const char* url;
    shell::PageLoad::Phase phase;
    bool redirected;
    // Both flags are set for a finished asset: page: it gets the drag script and is then found at
    // the sidecar's address. The same page in its started phase gets neither.
    bool drag_script;
  } loads[] = {
      {"asset://localhost/index.html", shell::PageLoad::Phase::finished, true, true},
      {"asset://localhost/index.html", shell::PageLoad::Phase::started, false, false},
      {"http://127.0.0.1:4000/", shell::PageLoad::Phase::finished, false, true},
      {"http://127.0.0.10/", shell::PageLoad::Phase::finished, false, true},
      {"http://localhost:5173/", shell::PageLoad::Phase::finished, false, true},
      {"http://asset.localhost/index.html", shell::PageLoad::Phase::finished, false, false},
      {"https://auth.kestrune.dev/login", shell::PageLoad::Phase::finished, false, false},
  };
  for (const auto& load : loads) {
    SCOPED_TRACE(load.url);
    shell::HeadlessShell shell;
    // The handler is given only the shell and the load, so port, token and readiness have to be in
    // the managed state before it is called.
    shell.manage_state(std::make_shared<SidecarRedirectUrl>(4000, "00000000deadbeef", listening_sidecar()));
    (void)shell.open_window({.label = "main", .url = load.url});
    ::testing::internal::CaptureStderr();
    page_load_handler(shell, {shell::Window{"main"}, load.url, load.phase});
    const std::string log = ::testing::internal::GetCapturedStderr();
    const auto record = shell.window_record("main");
    // The sidecar already counts as listening, so the new address is expected as soon as the
    // handler returns, with no polling. Loads that are not redirected must keep the address they
    // were opened with.
    EXPECT_EQ(record->url, load.redirected ? "http://127.0.0.1:4000/?_dt=00000000deadbeef" : load.url);
    EXPECT_EQ(record->scripts.size(), load.drag_script ? 1u : 0u);
    if (load.redirected) {
      // The window's address carries the real token, while the log line must show *** in its
      // place.
      EXPECT_EQ(log, "[kestrune] Redirecting from asset:// to sidecar: http://127.0.0.1:4000/?_dt=***\n");
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

TEST(PageLoad, TheRedirectWaitsUntilOurOwnSidecarListens) {
  shell::HeadlessShell shell;
  // Shared and atomic because the probe may be called from another thread while the test changes
  // the value. The probe holds its own reference, so the flag outlives any late call.
  auto listening = std::make_shared<std::atomic<bool>>(false);
  auto readiness = std::make_shared<SidecarReadiness>(
      4000, [listening](pid_t, std::uint16_t) { return listening->load(); });
  readiness->started(4242);
  shell.manage_state(std::make_shared<SidecarRedirectUrl>(4000, "00000000deadbeef", readiness));
  (void)shell.open_window({.label = "main", .url = "index.html"});
  page_load_handler(
      shell, {shell::Window{"main"}, "asset://localhost/index.html", shell::PageLoad::Phase::finished});
  // Waits three polling pauses, long enough for a redirect that ignored readiness to show itself.
  std::this_thread::sleep_for(redirect_wait_pause * 3);
  EXPECT_EQ(shell.window_record("main")->url, "asset://localhost/index.html");
  *listening = true;
  // Up to 200 tries of 20 ms, about four seconds; the loop ends early once the address has left
  // the asset: scheme.
  for (int i = 0; i < 200 && shell.window_record("main")->url.starts_with("asset:"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(shell.window_record("main")->url, "http://127.0.0.1:4000/?_dt=00000000deadbeef");
}

TEST(WindowEvents, ClosingHidesEveryWindowAndASecondLaunchBringsMainBack) {
  shell::HeadlessShell shell;
  shell::Registrations registrations;
  registrations.window_event_handler(window_close_handler).single_instance(second_instance_handler);
  ASSERT_TRUE(shell.start(std::move(registrations),
                          *manifest::build_application_context(manifest::embedded_asset_table(), 4000)));
  ASSERT_TRUE(shell.open_window({.label = "auth", .url = "https://auth.kestrune.dev/"}));
  // The record must still exist after the close request: the window is hidden and kept, not
  // destroyed, which is what allows it to be shown again later.
  for (const char* label : {"main", "auth"}) {
    shell.request_close(label);
    shell.drain_main_thread();
    ASSERT_TRUE(shell.window_record(label)) << label;
    EXPECT_FALSE(shell.window_record(label)->visible) << label;
  }
  // The arguments carry an auth callback address, yet only main comes forward; the hidden auth
  // window stays hidden.
  shell.start_second_instance({"kestrune", "kestrune://auth/callback?code=x"}, "/");
  shell.drain_main_thread();
  EXPECT_TRUE(shell.window_record("main")->visible);
  EXPECT_TRUE(shell.window_record("main")->focused);
  EXPECT_FALSE(shell.window_record("auth")->visible);
}

}  // namespace
}  // namespace kestrune::host
