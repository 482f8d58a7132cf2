// The application menu, the tray icon and the failures of building the application.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "desktop_harness.h"

namespace kestrune::desktop_testing {
namespace {

using shell::Menu;
using shell::MenuItem;
using shell::Window;
using Kind = MenuItem::Kind;

// The accelerator is optional; the tray's items leave it empty.
MenuItem action(std::string id, std::string label, std::string accelerator = "") {
  return MenuItem{.kind = Kind::action,
                  .id = std::move(id),
                  .label = std::move(label),
                  .accelerator = std::move(accelerator)};
}
// Standard items carry neither id nor label. The shell supplies the text, which is why the tests
// can look for "Paste" and "Quit" without setting them here.
MenuItem standard(Kind kind) { return MenuItem{.kind = kind}; }
MenuItem submenu(std::string label, std::vector<MenuItem> children) {
  return MenuItem{.kind = Kind::submenu, .label = std::move(label), .children = std::move(children)};
}

// One menu serves the whole menu test, so its ids, labels and keys must match what is looked up
// there. Command Palette is written out in full because it alone sets accelerator_handled_by_page,
// which keeps its key from being activated by the menu.
Menu application_menu() {
  return Menu{{
      submenu("Kestrune", {standard(Kind::about), standard(Kind::separator),
                           action("settings", "Settings...", "CmdOrCtrl+,"), standard(Kind::separator),
                           standard(Kind::quit)}),
      submenu("File", {action("quick_launch", "Quick Launch", "CmdOrCtrl+N")}),
      submenu("Edit",
              {standard(Kind::undo), standard(Kind::redo), standard(Kind::separator), standard(Kind::cut),
               standard(Kind::copy), standard(Kind::paste), standard(Kind::select_all)}),
      submenu("View", {MenuItem{.kind = Kind::action,
                                .id = "command_palette",
                                .label = "Command Palette",
                                .accelerator = "CmdOrCtrl+K",
                                .accelerator_handled_by_page = true}}),
      submenu("Help", {action("help_support", "Report an Issue", "CmdOrCtrl+Shift+.")}),
  }};
}

std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> children;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* item = list; item != nullptr; item = item->next) children.push_back(GTK_WIDGET(item->data));
  // The list belongs to the caller, but the widgets in it still belong to the container, so only
  // the list is freed. The returned pointers are good as long as the container keeps its children.
  g_list_free(list);
  return children;
}

// The item reached through the labels, from a menu bar or a menu; null when there is none.
GtkMenuItem* find_item(GtkWidget* menu_shell, const std::vector<std::string>& labels) {
  // Each label goes one level down. For {"Edit", "Paste"} the first pass finds Edit on the bar and
  // moves to its submenu, and the second finds Paste there.
  GtkWidget* current = menu_shell;
  GtkMenuItem* found = nullptr;
  for (const auto& label : labels) {
    // Without this reset, a label missing on a deeper level would return the item of the level
    // above.
    found = nullptr;
    // An item without a submenu leaves nothing to search while labels remain.
    if (current == nullptr) return nullptr;
    for (GtkWidget* child : children_of(current)) {
      if (!GTK_IS_MENU_ITEM(child)) continue;
      const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(child));
      // The label can be null, which must not reach the string comparison. The loop does not stop
      // at a match, so of two items with the same label the last one counts.
      if (text != nullptr && label == text) found = GTK_MENU_ITEM(child);
    }
    if (found == nullptr) return nullptr;
    current = gtk_menu_item_get_submenu(found);
  }
  return found;
}

GtkWidget* menu_bar_of(GtkWindow* window) {
  // The window holds a single child, a container in which the menu bar sits directly; deeper
  // levels are not searched.
  for (GtkWidget* child : children_of(gtk_bin_get_child(GTK_BIN(window)))) {
    if (GTK_IS_MENU_BAR(child)) return child;
  }
  return nullptr;
}

TEST(GtkShellMenu, AcceleratorsAndItemsReachTheMenuHandlerAndTheStandardItemsWorkOnThePage) {
  Session session(Pages{{"/index.html", "<!doctype html><input id='field'>"}});
  auto registrations = session.registrations();
  // The builder is only registered here and runs as part of the application's start. The recorder
  // stores the id of each chosen item in menu_ids.
  registrations.menu([](shell::WindowShell&) -> Result<Menu> { return application_menu(); },
                     session.menu_recorder());
  const auto outcome = session.run(registrations, test_context(), [](Session& s) {
    // The paste step further down needs the page's input field, so the page has to be loaded
    // first.
    ASSERT_TRUE(s.wait_for_finished_load("main", index_url));
    const struct {
      guint key;
      GdkModifierType modifiers;
      const char* id;
    } accelerators[] = {
        {GDK_KEY_comma, GDK_CONTROL_MASK, "settings"},
        {GDK_KEY_n, GDK_CONTROL_MASK, "quick_launch"},
        {GDK_KEY_period, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), "help_support"},
    };
    for (const auto& accelerator : accelerators) {
      SCOPED_TRACE(accelerator.id);
      // GTK may only be used from the main thread, so the script hands over each GTK call and gets
      // the result back.
      EXPECT_TRUE(s.on_main([&] {
        return bool(gtk_accel_groups_activate(G_OBJECT(s.shell.native_window("main")), accelerator.key,
                                              accelerator.modifiers));
      }));
      // The ids in the table all differ, so the last recorded id cannot be a leftover from the row
      // before.
      ASSERT_TRUE(s.wait_for(
          [&](const Records& r) { return !r.menu_ids.empty() && r.menu_ids.back() == accelerator.id; }));
    }
    // Editing keys, and keys the page handles itself, stay with the page: the menu only shows them.
    for (const guint key : {GDK_KEY_v, GDK_KEY_k}) {
      // False means that no accelerator group of the window took the key, so it is left for the
      // page.
      EXPECT_FALSE(s.on_main([&] {
        return bool(
            gtk_accel_groups_activate(G_OBJECT(s.shell.native_window("main")), key, GDK_CONTROL_MASK));
      }));
    }

    // Edit > Paste puts the clipboard's text into the page's focused field.
    s.on_main([&] {
      // The length -1 tells GTK to take the text up to its terminating null.
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "pasted text", -1);
      // Focus is needed twice: the web view must have it within the window, and the field within
      // the page, or the pasted text has no place to go.
      gtk_widget_grab_focus(GTK_WIDGET(s.shell.native_web_view("main")));
    });
    ASSERT_TRUE(s.shell.eval_script(Window{"main"}, "document.getElementById('field').focus()").has_value());
    s.on_main([&] {
      GtkMenuItem* paste = find_item(menu_bar_of(s.shell.native_window("main")), {"Edit", "Paste"});
      // A failed assertion inside this lambda leaves only the lambda, not the script around it; it
      // does keep a null item from being activated.
      ASSERT_NE(paste, nullptr);
      gtk_menu_item_activate(paste);
    });
    std::size_t reports = 0;
    // The paste reaches the page at some later moment, so each attempt asks the page anew for the
    // field's value instead of reading it once.
    EXPECT_TRUE(eventually([&] {
      (void)s.shell.eval_script(
          Window{"main"},
          "__KESTRUNE_BRIDGE__.invoke('report', {value: document.getElementById('field').value})");
      // The counter picks the report that belongs to this attempt: 0 first, then 1. With a fixed
      // index a first, still empty report would be read again and again.
      const auto report = s.wait_for_call("report", reports++);
      return report && report->args["value"] == "pasted text";
    }));

    // Kestrune > Quit ends the application with exit code 0.
    s.on_main([&] {
      gtk_menu_item_activate(find_item(menu_bar_of(s.shell.native_window("main")), {"Kestrune", "Quit"}));
    });
  });
  // The assertions in the script cannot end this function, so the run's own outcome is checked
  // separately.
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, 0);
}

// Gives the 16 bytes of a 2 by 2 RGBA picture. Blue goes 0x00, 0x40, 0x80, 0xC0 from pixel to
// pixel, so swapped pixels or rows would show, and the red value tells one picture from another.
std::vector<std::uint8_t> picture(std::uint8_t red) {
  std::vector<std::uint8_t> pixels;
  for (int pixel = 0; pixel < 4; ++pixel)
    pixels.insert(pixels.end(), {red, 0x20, std::uint8_t(0x40 * pixel), 0xFF});
  return pixels;
}

// The pixels of the tray picture's file, which the indicator names by its full path.
std::vector<std::uint8_t> tray_picture(AppIndicator* indicator) {
  const std::filesystem::path file = app_indicator_get_icon(indicator);
  EXPECT_EQ(file.parent_path(), test_home().runtime_dir / "kestrune");
  // A file that cannot be read gives an empty vector, which makes the caller's comparison fail
  // instead of crashing here.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (pixbuf == nullptr) return {};
  std::vector<std::uint8_t> pixels;
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  // Rows may be padded, so a row starts at a multiple of the rowstride while only width * 4 bytes
  // of it are pixels: 8 bytes for a picture 2 wide. The 4 holds for a file saved with alpha.
  const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int row = 0; row < gdk_pixbuf_get_height(pixbuf); ++row) {
    pixels.insert(pixels.end(), data + row * rowstride,
                  data + row * rowstride + gdk_pixbuf_get_width(pixbuf) * 4);
  }
  // The data pointer leads into the pixbuf, so it is released only after the rows have been
  // copied.
  g_object_unref(pixbuf);
  return pixels;
}

TEST(GtkShellTray, TheTrayIconCarriesItsPictureTitleVisibilityAndMenu) {
  Session session(Pages{{"/index.html", "<!doctype html><p>tray</p>"}});
  const auto outcome = session.run([](Session& s) {
    const auto first = picture(0x10);
    shell::TrayOptions options;
    options.id = "main";
    // The image is a bare pointer with width and height, so the vector has to stay alive while it
    // is used.
    options.icon = shell::RgbaImage{first.data(), 2, 2};
    options.tooltip = "Kestrune";
    options.menu = Menu{{action("tray_dashboard", "Dashboard"), standard(Kind::separator),
                         action("tray_quit", "Quit Kestrune")}};
    ASSERT_TRUE(s.shell.create_tray(options, s.tray_recorder()).has_value());
    // An id belongs to one tray icon at a time. The second attempt fails with a reason and leaves
    // the first icon as it was, as the checks after it show.
    const auto again = s.shell.create_tray(options, {});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "a tray icon with the id main already exists");
    EXPECT_TRUE(s.shell.get_tray("main"));
    EXPECT_FALSE(s.shell.get_tray("other"));

    s.on_main([&] {
      AppIndicator* indicator = s.shell.native_tray("main");
      ASSERT_NE(indicator, nullptr);
      // The tooltip ends up as the indicator's title, and visibility as its status.
      EXPECT_STREQ(app_indicator_get_title(indicator), "Kestrune");
      EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);
      // Reading the file back and comparing all bytes covers channel order and row order as well
      // as the file's place.
      EXPECT_EQ(tray_picture(indicator), first);
    });

    const auto second = picture(0x90);
    // The three changes are made before any is checked, so a later one must not undo an earlier
    // one.
    ASSERT_TRUE(s.shell.tray_set_icon("main", shell::RgbaImage{second.data(), 2, 2}).has_value());
    ASSERT_TRUE(s.shell.tray_set_tooltip("main", "Agents running").has_value());
    ASSERT_TRUE(s.shell.tray_set_visible("main", false).has_value());
    s.on_main([&] {
      AppIndicator* indicator = s.shell.native_tray("main");
      // The path is asked of the indicator again, so the check holds whether the new picture has a
      // new file or reuses the old one.
      EXPECT_EQ(tray_picture(indicator), second);
      EXPECT_STREQ(app_indicator_get_title(indicator), "Agents running");
      // Hiding makes the indicator passive and does not remove it; showing it again below needs no
      // new icon.
      EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_PASSIVE);
    });
    ASSERT_TRUE(s.shell.tray_set_visible("main", true).has_value());
    s.on_main([&] {
      EXPECT_EQ(app_indicator_get_status(s.shell.native_tray("main")), APP_INDICATOR_STATUS_ACTIVE);
    });

    s.on_main([&] {
      // The indicator's menu is itself a menu shell, so the search starts in it and one label is
      // enough.
      GtkMenuItem* item =
          find_item(GTK_WIDGET(app_indicator_get_menu(s.shell.native_tray("main"))), {"Dashboard"});
      ASSERT_NE(item, nullptr);
      gtk_menu_item_activate(item);
    });
    ASSERT_TRUE(s.wait_for([](const Records& r) { return !r.tray_ids.empty(); }));
    // Comparing the whole list also shows that the activation was reported once and not twice.
    EXPECT_EQ(s.records().tray_ids, std::vector<std::string>{"tray_dashboard"});

    EXPECT_FALSE(s.shell.tray_set_tooltip("other", "x").has_value());
    // Here the tray exists and the empty picture is what gets refused; the line before has a good
    // value but an unknown id.
    EXPECT_FALSE(s.shell.tray_set_icon("main", shell::RgbaImage{}).has_value());
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

TEST(GtkShellStartup, AnApplicationThatCannotBeBuiltEndsRunAppWithTheReason) {
  // Each row starts from a valid set-up and changes one thing through arrange, so the error can
  // only come from that change. The expected text pairs the stage that failed with the underlying
  // reason.
  const struct {
    const char* name;
    std::function<void(shell::Registrations&, manifest::ApplicationContext&)> arrange;
    std::string error;
  } cases[] = {
      {"menu builder fails",
       [](auto& registrations, auto&) {
         registrations.menu([](shell::WindowShell&) -> Result<Menu> { return failure("no menu today"); }, {});
       },
       "failed to build the application menu: no menu today"},
      {"an accelerator without a key",
       [](auto& registrations, auto&) {
         // This builder succeeds. The failure comes when its items are turned into a menu and the
         // accelerator is parsed, yet it is reported under the same heading as a failing builder.
         registrations.menu(
             [](shell::WindowShell&) -> Result<Menu> { return Menu{{action("x", "X", "CmdOrCtrl+")}}; }, {});
       },
       "failed to build the application menu: an accelerator needs a key: \"CmdOrCtrl+\""},
      {"set-up fails",
       [](auto& registrations, auto&) {
         registrations.setup_hook([](shell::WindowShell&) -> Result<void> { return failure("no sidecar"); });
       },
       "failed to setup app: no sidecar"},
      {"invalid identifier", [](auto&, auto& context) { context.config.identifier = "not an identifier"; },
       "invalid application identifier: not an identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A shell runs only once, so every row needs its own.
    GtkShell shell(page_source({}), {"desktop_tests"});
    shell::Registrations registrations;
    auto context = test_context();
    // The changes must be made before the next line moves both objects into the shell.
    c.arrange(registrations, context);
    const auto outcome = shell.run_app(std::move(registrations), std::move(context));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.error);
    // A start that failed must not leave a main window behind.
    EXPECT_FALSE(shell.get_window("main").has_value());
  }
}

TEST(GtkShellStartup, OperationsOutsideTheRunAnswerThatTheApplicationIsNotRunning) {
  GtkShell shell(page_source({}), {"desktop_tests"});
  // run_app() has not been called, so there is no main loop to do the work. The operations must
  // answer at once with a failure instead of waiting for one.
  const auto window = shell.open_window(shell::WindowOptions{});
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error(), "the application is not running");
  EXPECT_FALSE(shell.create_tray(shell::TrayOptions{"main", {}, "", {}, true}, {}).has_value());
  EXPECT_FALSE(shell.eval_script(Window{"main"}, "1").has_value());
}

TEST(GtkShellStartup, ARunEndsWithTheCodeGivenToExitAppAndHappensOnce) {
  Session session(Pages{{"/index.html", "<!doctype html>"}});
  // The script does nothing, so the session itself ends the run, with script_end_code.
  const auto outcome = session.run([](Session&) {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, Session::script_end_code);

  // A shell that has run stays finished: a second run is refused, and operations answer just as
  // they do before a run.
  const auto again = session.shell.run_app({}, test_context());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "the application has already run");
  const auto window = session.shell.open_window(shell::WindowOptions{});
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error(), "the application is not running");
}

}  // namespace
}  // namespace kestrune::desktop_testing
