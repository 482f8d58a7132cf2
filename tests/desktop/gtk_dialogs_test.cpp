// The facilities the shell carries out itself: dialogs and full screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <future>

#include "desktop_harness.h"

namespace kestrune::desktop_testing {
namespace {

using shell::MessageDialogOptions;
using shell::Window;

// The shown top-level window of that type, once there is one.
GtkWindow* shown_toplevel(Session& s, GType type) {
  GtkWindow* found = nullptr;
  eventually([&] {
    // GTK may be used on the main thread only, so each poll goes there and brings back the
    // pointer.
    found = s.on_main([&]() -> GtkWindow* {
      GList* toplevels = gtk_window_list_toplevels();
      GtkWindow* match = nullptr;
      for (GList* item = toplevels; item != nullptr; item = item->next) {
        // Hidden windows do not count, so a dialog of this type that exists but is not on screen
        // is passed over.
        if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
          match = GTK_WINDOW(item->data);
        }
      }
      // Frees the list alone; the windows in it still belong to GTK.
      g_list_free(toplevels);
      return match;
    });
    return found != nullptr;
  });
  return found;
}

// The answer, once it came within `patience`.
template <typename T>
std::optional<T> answer_of(std::promise<T>& promise) {
  // A promise gives out its future once, so each question needs a new promise.
  auto future = promise.get_future();
  // Without this bounded wait, get() would block for good if the dialog never answered.
  if (future.wait_for(patience) != std::future_status::ready) return std::nullopt;
  return future.get();
}

TEST(GtkShellDialogs, AMessageDialogAnswersWhetherTheUserAgreed) {
  using Buttons = MessageDialogOptions::Buttons;
  // The last case stands for closing the dialog without pressing a button: GTK reports that as a
  // delete event, and even a dialog with just an OK button must then answer false.
  const struct {
    Buttons buttons;
    int response;
    bool agreed;
  } cases[] = {
      {Buttons::yes_no, GTK_RESPONSE_YES, true},       {Buttons::yes_no, GTK_RESPONSE_NO, false},
      {Buttons::ok_cancel, GTK_RESPONSE_OK, true},     {Buttons::ok_cancel, GTK_RESPONSE_CANCEL, false},
      {Buttons::ok, GTK_RESPONSE_DELETE_EVENT, false},
  };
  Session session(Pages{{"/index.html", "<!doctype html>"}});
  const auto outcome = session.run([&](Session& s) {
    ASSERT_TRUE(s.wait_for_finished_load("main", index_url));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.response);
      std::promise<Result<bool>> answered;
      // The script thread itself presses the button further down, so this call has to return while
      // the dialog is still open; the answer comes later through the callback.
      s.shell.show_message_dialog(Window{"main"},
                                  MessageDialogOptions{"Delete the goal?", "It cannot be undone.",
                                                       MessageDialogOptions::Kind::warning, c.buttons},
                                  [&](Result<bool> answer) { answered.set_value(std::move(answer)); });
      GtkWindow* dialog = shown_toplevel(s, GTK_TYPE_MESSAGE_DIALOG);
      ASSERT_NE(dialog, nullptr);
      s.on_main([&] {
        EXPECT_STREQ(gtk_window_get_title(dialog), "Delete the goal?");
        gchar* text = nullptr;
        g_object_get(dialog, "text", &text, nullptr);
        EXPECT_STREQ(text, "It cannot be undone.");
        // g_object_get returned a copy of the text, which the caller has to free.
        g_free(text);
        // The dialog must belong to the window named in the request and block it while open.
        EXPECT_EQ(gtk_window_get_transient_for(dialog), s.shell.native_window("main"));
        EXPECT_TRUE(gtk_window_get_modal(dialog));
        // Emits the same response signal as a click on the button, so no input has to be
        // simulated.
        gtk_dialog_response(GTK_DIALOG(dialog), c.response);
      });
      const auto answer = answer_of(answered);
      ASSERT_TRUE(answer.has_value());
      ASSERT_TRUE(answer->has_value()) << answer->error();
      // Three layers are checked in turn: an answer came in time, it is not an error, and its
      // value is the expected one. For yes_no with GTK_RESPONSE_NO that value is false.
      EXPECT_EQ(**answer, c.agreed);
    }
    std::promise<Result<bool>> refused;
    // No window has this label, so the callback must still be called, but with an error.
    s.shell.show_message_dialog(Window{"nobody"}, {},
                                [&](Result<bool> answer) { refused.set_value(answer); });
    const auto refusal = answer_of(refused);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_FALSE(refusal->has_value());
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

TEST(GtkShellDialogs, AFileDialogAnswersWithTheChosenFilesOrNoneWhenCancelled) {
  const auto folder = test_home().root / "documents";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "notes.txt") << "notes";
  Session session(Pages{{"/index.html", "<!doctype html>"}});
  const auto outcome = session.run([&](Session& s) {
    ASSERT_TRUE(s.wait_for_finished_load("main", index_url));
    // Cancelling is not an error: it answers with a value, and that value is an empty list.
    const struct {
      int response;
      std::vector<std::string> chosen;
    } cases[] = {
        {GTK_RESPONSE_ACCEPT, {(folder / "notes.txt").string()}},
        {GTK_RESPONSE_CANCEL, {}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.response);
      std::promise<Result<std::vector<std::string>>> answered;
      shell::OpenDialogOptions options;
      options.title = "Import a session";
      options.default_path = (folder / "notes.txt").string();
      options.filters = {{"Text", {"txt"}}};
      s.shell.show_open_dialog(Window{"main"}, options, [&](Result<std::vector<std::string>> answer) {
        answered.set_value(std::move(answer));
      });
      GtkWindow* dialog = shown_toplevel(s, GTK_TYPE_FILE_CHOOSER_DIALOG);
      ASSERT_NE(dialog, nullptr);
      // The dialog reads the folder in the background and then selects the default file.
      EXPECT_TRUE(eventually([&] {
        // Accepting before the selection is there could answer without the file, so both cases
        // wait for it. Each poll gets a newly allocated name, or null while nothing is selected,
        // and g_free accepts either.
        return s.on_main([&] {
          gchar* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
          const bool ready = selected != nullptr && folder / "notes.txt" == selected;
          g_free(selected);
          return ready;
        });
      }));
      s.on_main([&] {
        EXPECT_STREQ(gtk_window_get_title(dialog), "Import a session");
        EXPECT_EQ(gtk_window_get_transient_for(dialog), s.shell.native_window("main"));
        gtk_dialog_response(GTK_DIALOG(dialog), c.response);
      });
      const auto answer = answer_of(answered);
      ASSERT_TRUE(answer.has_value());
      ASSERT_TRUE(answer->has_value()) << answer->error();
      // Accepting must give back the full path of notes.txt, which came from default_path, since
      // the test picks nothing itself.
      EXPECT_EQ(**answer, c.chosen);
    }
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

TEST(GtkShellWindows, AWindowCanBeMadeFullScreenAndBackAgain) {
  Session session(Pages{{"/index.html", "<!doctype html>"}});
  const auto outcome = session.run([](Session& s) {
    // Full screen comes first, so the second round really leaves a state that was entered.
    for (const bool fullscreen : {true, false}) {
      ASSERT_TRUE(s.shell.set_fullscreen(Window{"main"}, fullscreen).has_value());
      // Read straight after the change without polling, so the shell has to report the new state
      // at once.
      const auto state = s.shell.is_fullscreen(Window{"main"});
      ASSERT_TRUE(state.has_value());
      EXPECT_EQ(*state, fullscreen);
    }
    // This checks for an error: a window that is merely not full screen would give a result that
    // holds false, and has_value() would be true.
    EXPECT_FALSE(s.shell.is_fullscreen(Window{"nobody"}).has_value());
    // No mouse button is held here, so success means that the request was accepted for a known
    // window, not that the window moved.
    EXPECT_TRUE(s.shell.start_dragging(Window{"main"}).has_value());
    EXPECT_FALSE(s.shell.start_dragging(Window{"nobody"}).has_value());
  });
  // Any exit code passes; the test only requires that the application ran without an error.
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

}  // namespace
}  // namespace kestrune::desktop_testing
