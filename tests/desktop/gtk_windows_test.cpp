// Windows, their closing, and where their web views may go.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "desktop_harness.h"

namespace kestrune::desktop_testing {
namespace {

using shell::Window;

Pages plain_window_pages() { return {{"/index.html", "<!doctype html><title>index</title><p>page</p>"}}; }

// Runs its GTK call on the main thread and waits for the answer. The label must name an existing
// window, as the pointer is used without a check.
bool visible(Session& s, const std::string& label) {
  return s.on_main([&] { return bool(gtk_widget_get_visible(GTK_WIDGET(s.shell.native_window(label)))); });
}

// Everything handed to the main thread before it has run.
void settle(Session& s) {
  // on_main returns only when its function has run, so an empty one acts as a barrier. Tests use
  // it before they claim that something did not happen, where there is no event to wait for.
  s.on_main([] {});
}

// The address is relative and resolves against the asset scheme, so the finished load is reported
// under index_url.
shell::WindowOptions page_window(const std::string& label) {
  shell::WindowOptions options;
  options.label = label;
  options.url = "index.html";
  return options;
}

// Looks through the whole record of the session, not just recent events. Cases that share a
// session therefore need labels of their own, or an earlier window's event would count for a later
// one.
bool has_event(const Records& records, const std::string& label, WindowEvent::Kind kind) {
  return std::any_of(
      records.window_events.begin(), records.window_events.end(),
      [&](const WindowEvent& event) { return event.window.label == label && event.kind == kind; });
}

TEST(GtkShellWindows, ACloseRequestedByTheUserOrTheHostIsRefusedOrCarriedOut) {
  // All four pairings of who asks for the close and whether it is refused. The prefix of the label
  // is what the event handler decides by, so it must agree with the refused column.
  const struct {
    const char* label;
    bool by_user;
    bool refused;
  } cases[] = {
      {"keep-user", true, true},
      {"keep-host", false, true},
      {"gone-user", true, false},
      {"gone-host", false, false},
  };
  Session session(plain_window_pages());
  // Set before run() so that it is in place for the first window. A request it does not refuse
  // goes ahead, which is how the "gone-" windows come to be destroyed.
  session.on_window_event = [](const WindowEvent& event, shell::CloseRequest& request) {
    if (event.kind == WindowEvent::Kind::close_requested && event.window.label.starts_with("keep-"))
      request.refuse();
  };
  const auto outcome = session.run([&](Session& s) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      ASSERT_TRUE(s.shell.open_window(page_window(c.label)).has_value());
      ASSERT_TRUE(s.wait_for_finished_load(c.label, index_url));
      if (c.by_user) {
        // What the window manager's close button sends.
        s.on_main([&] { gtk_window_close(s.shell.native_window(c.label)); });
      } else {
        ASSERT_TRUE(s.shell.close_window(Window{c.label}).has_value());
      }
      // The request must be reported to the host on both paths, and waiting for it also ensures
      // that the handler's decision is what the checks below look at.
      ASSERT_TRUE(s.wait_for(
          [&](const Records& r) { return has_event(r, c.label, WindowEvent::Kind::close_requested); }));
      if (c.refused) {
        // A destruction that wrongly followed the request would be carried out on the main thread,
        // so that thread is given a turn before the window is said to be still there.
        settle(s);
        EXPECT_TRUE(s.shell.get_window(c.label).has_value());
        EXPECT_TRUE(visible(s, c.label));
        EXPECT_FALSE(has_event(s.records(), c.label, WindowEvent::Kind::destroyed));
      } else {
        ASSERT_TRUE(s.wait_for(
            [&](const Records& r) { return has_event(r, c.label, WindowEvent::Kind::destroyed); }));
        EXPECT_FALSE(s.shell.get_window(c.label).has_value());
        // After the destroyed event the label must be unknown everywhere: to get_window, to the
        // native lookup, which gives null, and to eval_script, which fails.
        EXPECT_EQ(s.on_main([&] { return s.shell.native_window(c.label); }), nullptr);
        EXPECT_FALSE(s.shell.eval_script(Window{c.label}, "1").has_value());
      }
    }
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

TEST(GtkShellWindows, FurtherWindowsHaveUniqueLabelsAndTheirOwnOptions) {
  PageServer server("<!doctype html><title>outside</title>");
  Session session(plain_window_pages());
  const auto outcome = session.run([&](Session& s) {
    ASSERT_TRUE(s.wait_for_finished_load("main", index_url));
    const auto duplicate = s.shell.open_window(page_window("main"));
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error(), "a window with the label main already exists");

    shell::WindowOptions sign_in;
    sign_in.label = "auth";
    // An outside http address, unlike the main window's page. The load is later awaited under this
    // exact text, so the query has to survive.
    sign_in.url = server.url("/sign-in?state=1");
    sign_in.title = "Sign in to Kestrune";
    sign_in.width = 480;
    sign_in.height = 700;
    sign_in.decorations = false;
    sign_in.resizable = false;
    sign_in.x = 50;
    sign_in.y = 60;
    sign_in.minimizable = false;
    sign_in.maximizable = false;
    sign_in.always_on_top = true;
    ASSERT_TRUE(s.shell.open_window(sign_in).has_value());
    // The window exists once open_window has returned, on whichever thread it was called.
    EXPECT_NE(s.on_main([&] { return s.shell.native_window("auth"); }), nullptr);
    EXPECT_TRUE(s.wait_for_finished_load("auth", sign_in.url));
    s.on_main([&] {
      GtkWindow* window = s.shell.native_window("auth");
      int width = 0;
      int height = 0;
      gtk_window_get_size(window, &width, &height);
      EXPECT_EQ(width, 480);
      EXPECT_EQ(height, 700);
      EXPECT_STREQ(gtk_window_get_title(window), "Sign in to Kestrune");
      EXPECT_FALSE(gtk_window_get_decorated(window));
      EXPECT_FALSE(gtk_window_get_resizable(window));
      // No option names a type hint. The dialog hint is what this window, neither minimizable nor
      // maximizable, ends up with.
      EXPECT_EQ(gtk_window_get_type_hint(window), GDK_WINDOW_TYPE_HINT_DIALOG);
    });
    // Without a window manager the frame is the window itself, where it was asked to be.
    EXPECT_TRUE(eventually([&] {
      // The position is a result that may hold an error, so it is tested before use. It is polled
      // because the display server places the window some time after open_window has returned.
      const auto position = s.shell.window_outer_position(Window{"auth"});
      return position && position->x == 50 && position->y == 60;
    }));
    const auto size = s.shell.window_outer_size(Window{"auth"});
    ASSERT_TRUE(size.has_value()) << size.error();
    EXPECT_EQ(size->width, 480u);
    EXPECT_EQ(size->height, 700u);
    EXPECT_EQ(s.shell.window_scale_factor(Window{"auth"}), 1.0);
    EXPECT_FALSE(s.shell.window_outer_size(Window{"nowhere"}).has_value());

    // Removing a window frees its label at once, without a close request.
    ASSERT_TRUE(s.shell.destroy_window(Window{"auth"}).has_value());
    EXPECT_FALSE(s.shell.get_window("auth").has_value());
    // Nothing is waited for here: the destroyed event must already be on record when
    // destroy_window returns, and no close request may come before it, since a handler could
    // refuse that.
    EXPECT_FALSE(has_event(s.records(), "auth", WindowEvent::Kind::close_requested));
    EXPECT_TRUE(has_event(s.records(), "auth", WindowEvent::Kind::destroyed));
    // Opening a window under the same label straight away proves that the label is free, where
    // "main" was turned down as a duplicate above.
    EXPECT_TRUE(s.shell.open_window(page_window("auth")).has_value());
    EXPECT_FALSE(s.shell.destroy_window(Window{"nobody"}).has_value());
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

TEST(GtkShellWindows, FocusingAHiddenWindowLeavesItHidden) {
  Session session(plain_window_pages());
  const auto outcome = session.run([](Session& s) {
    ASSERT_TRUE(s.wait_for_finished_load("main", index_url));
    ASSERT_TRUE(s.shell.hide_window(Window{"main"}).has_value());
    // Focusing succeeds but must not reveal the window. GTK's usual way to raise a window,
    // gtk_window_present, also shows a hidden one, so this case needs care in the shell.
    ASSERT_TRUE(s.shell.focus_window(Window{"main"}).has_value());
    settle(s);
    EXPECT_FALSE(visible(s, "main"));
    // The window must come back when it is asked for, which shows that it was hidden and not gone.
    ASSERT_TRUE(s.shell.show_window(Window{"main"}).has_value());
    settle(s);
    EXPECT_TRUE(visible(s, "main"));
    EXPECT_FALSE(s.shell.show_window(Window{"nobody"}).has_value());
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

TEST(GtkShellNavigation, LinksLeaveTheApplicationsWindowsAndOnlyTheSignInWindowsOwnNavigationIsADeepLink) {
  Pages pages = plain_window_pages();
  // The .invalid domain is reserved and never resolves, so no real site is contacted whatever the
  // view does with the link.
  pages["/links.html"] = "<!doctype html><a id='docs' href='https://example.invalid/docs?page=1'>docs</a>";
  pages["/sign-in.html"] = "<!doctype html><p>sign in</p>";
  // The frame asks for the deep link by itself as soon as the page is loaded, without any script
  // from the test.
  pages["/framed.html"] = "<!doctype html><iframe src='kestrune://auth/callback?code=from-a-frame'></iframe>";
  Session session(pages);
  // The deep link facility is added to the session's own registrations, which must happen before
  // run() because they are passed to it.
  auto registrations = session.registrations();
  registrations.facility(shell::Facility::deep_link);
  const std::string links_url = "asset://localhost/links.html";
  const auto outcome = session.run(registrations, test_context(), [&](Session& s) {
    ASSERT_TRUE(s.shell.navigate_webview(Window{"main"}, "links.html").has_value());
    ASSERT_TRUE(s.wait_for_finished_load("main", links_url));
    const struct {
      const char* script;
      const char* opened;
    } cases[] = {
        {"document.getElementById('docs').click()", "https://example.invalid/docs?page=1"},
        {"window.open('https://example.invalid/new-window')", "https://example.invalid/new-window"},
    };
    // One case is a click on a link, the other a script opening a new window. Both must end up
    // with the system's opener, which leaves the address in a list on disk; the list is polled
    // because that happens outside this thread.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.script);
      ASSERT_TRUE(s.shell.eval_script(Window{"main"}, c.script).has_value());
      EXPECT_TRUE(eventually([&] {
        const auto opened = read_lines(test_home().opened_list);
        return std::find(opened.begin(), opened.end(), c.opened) != opened.end();
      }));
    }
    // The view itself never started to load an outside page.
    for (const auto& load : s.records().loads) EXPECT_EQ(load.url.find("example.invalid"), std::string::npos);

    // Neither the main window nor a frame of the sign-in window gives a deep link.
    ASSERT_TRUE(
        s.shell.eval_script(Window{"main"}, "location.href = 'kestrune://auth/callback?code=from-main'")
            .has_value());
    ASSERT_TRUE(s.shell.open_window({.label = "auth", .url = "framed.html"}).has_value());
    ASSERT_TRUE(s.wait_for_finished_load("auth", "asset://localhost/framed.html"));
    // The sign-in window moves from the framed page to a plain one, so that the next deep link
    // comes from the window's own navigation and differs from the frame's attempt only in that.
    ASSERT_TRUE(s.shell.navigate_webview(Window{"auth"}, "sign-in.html").has_value());
    ASSERT_TRUE(s.wait_for_finished_load("auth", "asset://localhost/sign-in.html"));
    ASSERT_TRUE(s.shell.eval_script(Window{"auth"}, "location.href = 'kestrune://auth/callback?code=abc'")
                    .has_value());
    ASSERT_TRUE(s.wait_for([](const Records& r) { return !r.deep_links.empty(); }));
    settle(s);
    // The comparison is with the complete list. A link from the main window or the frame would add
    // an entry with code=from-main or code=from-a-frame and fail it. Each entry is the JSON text
    // of an array of addresses.
    EXPECT_EQ(s.records().deep_links, std::vector<std::string>{R"(["kestrune://auth/callback?code=abc"])"});
    // A deep link is taken out of the navigation, so both views must still show the page they were
    // on. The second address is made a std::string explicitly because both pairs in the braced
    // list must have the same type.
    for (const auto& [label, url] :
         {std::pair{"main", links_url}, std::pair{"auth", std::string("asset://localhost/sign-in.html")}}) {
      EXPECT_EQ(
          s.on_main([&] { return std::string(webkit_web_view_get_uri(s.shell.native_web_view(label))); }),
          url);
    }
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

}  // namespace
}  // namespace kestrune::desktop_testing
