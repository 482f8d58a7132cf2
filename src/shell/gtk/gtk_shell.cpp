/*
 * Runs the desktop application on one GLib main loop: GTK windows that each hold a WebKit view,
 * tray icons, dialogs and the calls pages make to the host. A run registers the application, which
 * sets up menu, schemes, windows and the host's hook; then the loop runs until it is told to quit,
 * and everything is torn down before a restart. Widgets belong to the main thread, and other
 * threads reach them through a shared queue, either waiting for the result or not. Windows and
 * trays sit in mutex-guarded maps of shared entries, so an entry may outlive its widgets and must
 * be asked whether it is still alive.
 */
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/startup_stamps.h"
#include "manifest/app_config.h"
#include "platform/executable_path.h"
#include "platform/subprocess.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/frame_drawn_stamp.h"
#include "shell/gtk/gtk_menus.h"
#include "shell/gtk/main_thread_queue.h"
#include "shell/gtk/navigation_policy.h"
#include "shell/gtk/runtime_folder.h"
#include "shell/gtk/system_open.h"
#include "shell/gtk/websocket_client.h"
#include "shell/page_contract.h"

namespace kestrune::shell {
namespace {

// A page whose web process keeps ending is left blank after this many reloads without a finished load.
constexpr int reloads_without_a_finished_load = 3;
constexpr std::string_view not_running = "the application is not running";

std::string not_found(const std::string& label) { return "window not found: " + label; }

void log_line(const std::string& text) { std::fprintf(stderr, "[shell] %s\n", text.c_str()); }

// Application paths are served by the asset scheme; anything with a scheme loads as it is.
std::string page_url(const std::string& url) {
  // "about:" addresses need a test of their own because they hold no "://". A leading slash is
  // dropped before the prefix goes on, so "/settings" and "settings" load the same page.
  if (url.find("://") != std::string::npos || url.starts_with("about:")) return url;
  return std::string(host_page_prefix) + (url.starts_with("/") ? url.substr(1) : url);
}

// Tray picture files are named after the icon's id; only these characters are kept.
std::string file_name_part(const std::string& text) {
  std::string part = text;
  // Works byte by byte and keeps the length, so "my tray" becomes "my_tray" and a character of two
  // UTF-8 bytes becomes two underscores.
  for (char& c : part) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '_') c = '_';
  }
  return part;
}

// A null result tells standard_action that the kind is no editing command and has to be handled by
// the shell itself.
const char* editing_command(MenuItem::Kind kind) {
  switch (kind) {
    case MenuItem::Kind::undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case MenuItem::Kind::redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case MenuItem::Kind::cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case MenuItem::Kind::copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case MenuItem::Kind::paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuItem::Kind::select_all:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
      return nullptr;
  }
}

// The text completes a log sentence such as "the page of window main crashed". A reason outside
// the three listed falls through to the plain "ended".
std::string termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
  }
  return "ended";
}

// A page's call waiting for its answer. The answer goes back on the main thread, once; a call that
// is dropped unanswered is rejected.
class PendingReply {
 public:
  // Takes a reference of its own on the reply and on the context, because the answer may come long
  // after the signal handler that received them has returned. The release function gives both
  // back.
  PendingReply(std::shared_ptr<gtk::MainThreadQueue> queue, WebKitScriptMessageReply* reply,
               JSCContext* context)
      : queue_(std::move(queue)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // The exchange returns the old value, so whichever comes first, an answer or this destructor,
    // delivers and the other does nothing. A second delivery would also give back the two
    // references twice.
    if (!answered_.exchange(true)) deliver(failure("the command ended without an answer"));
  }

  void answer(Result<CommandValue> result) {
    if (!answered_.exchange(true)) deliver(result);
  }

 private:
  // A result as JSON text, or the error's message.
  struct Answer {
    bool succeeded = false;
    std::string text;
  };

  static Answer answer_of(const Result<CommandValue>& result) {
    // An error travels as plain text and a success as JSON text; reply_now chooses by the flag how
    // the text is handed to the page.
    if (!result) return {false, result.error()};
    // Invalid UTF-8 in a result must not throw out of the shell; it is replaced.
    return {true, result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  }

  static void reply_now(WebKitScriptMessageReply* reply, JSCContext* context, const Answer& answer) {
    if (answer.succeeded) {
      JSCValue* value = jsc_value_new_from_json(context, answer.text.c_str());
      if (value != nullptr) {
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        // A conversion that fails may leave an exception pending in the page's context. It is
        // cleared, and the page's promise is still settled, with an error.
        jsc_context_clear_exception(context);
        webkit_script_message_reply_return_error_message(reply, "the answer could not be given to the page");
      }
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
    }
  }

  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  void deliver(const Result<CommandValue>& result) {
    // The pointers are copied out because the queued work may run after this object is gone; the
    // destructor itself can be the caller. From here on the closures carry the duty to release.
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    // Written out on the answering thread (a worker for the asynchronous commands), so the main
    // thread only hands the text to the page.
    Answer answer = answer_of(result);
    if (queue_->on_main_thread()) {
      reply_now(reply, context, answer);
      release(reply, context);
      return;
    }
    // Once the loop has ended the page is gone with it, and WebKit's objects are left alone off
    // the main thread.
    queue_->post({[reply, context, answer = std::move(answer)] {
                    reply_now(reply, context, answer);
                    release(reply, context);
                  },
                  [reply, context] { release(reply, context); }});
  }

  std::shared_ptr<gtk::MainThreadQueue> queue_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

}  // namespace

// The state and the work behind GtkShell. Fields are grouped by who may touch them: set before the
// loop, main thread only, or guarded by the mutex declared just above them. The main loop's signal
// handlers receive a raw pointer to this object or to one of its entries.
struct GtkShell::Impl {
  // One window with its view and scripts. It is shared because queued work and signal handlers may
  // still hold it after the window is closed; handlers that get the raw pointer turn it into a
  // shared one when what they call may release the window.
  struct WindowEntry : std::enable_shared_from_this<WindowEntry> {
    Impl* impl = nullptr;
    WindowOptions options;
    std::string bridge_token;
    // The bridge first, then the window's own scripts, all run at document start in the top frame.
    std::vector<std::string> document_start_scripts;
    // The rest is touched on the main thread only.
    GtkWidget* window = nullptr;
    // These widget pointers become null in release_window, so code that kept an entry has to check
    // that it is alive before it uses them.
    WebKitWebView* view = nullptr;
    // The entry holds its own reference on this manager, given back in release_window; the window
    // and the view belong to GTK's widget tree.
    WebKitUserContentManager* content = nullptr;
    // Of the document on screen, so that a page being left never acts under the next page's origin.
    std::string committed_origin = "null";
    // Ends of the web process since the last finished load. It is raised at each end and set back
    // to zero when a load finishes.
    int reloads = 0;
    // What was last asked for, until the window system reports the window's state.
    bool fullscreen = false;
    // Turns false once, in release_window, before the widgets are destroyed. Work that was queued
    // earlier tests it and does nothing for a closed window.
    bool alive = true;
  };

  // One tray icon. Any thread may change the guarded fields; the main thread then copies them to
  // the indicator, which may not have been built yet when the first change arrives.
  struct TrayEntry {
    std::string id;
    TrayMenuEventHandler on_menu_event;
    std::mutex mutex;  // guards the state below, which apply_tray carries to the indicator
    std::string title;
    bool visible = true;
    std::string icon_name;  // the picture's file
    // The raw pixels last stored, kept to recognise a picture that has not changed.
    std::string icon_bytes;
    std::uint32_t icon_width = 0;
    // Goes up with each picture that is to be written, and its remainder by two picks the file
    // name: 0, 1 and 2 give the endings "-0", "-1" and "-0" again.
    unsigned icon_generation = 0;
    // The files written so far, each listed once, so that tear_down can remove them. With the
    // alternating names there are at most two.
    std::vector<std::filesystem::path> icon_files;
    // Main thread only.
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
  };

  Impl(GtkShell& owner, AssetSource asset_source, std::vector<std::string> arguments)
      : shell(owner), assets(std::move(asset_source)), command_line(std::move(arguments)) {}

  GtkShell& shell;
  AssetSource assets;
  std::vector<std::string> command_line;
  // Shared, since a PendingReply held by a worker thread keeps using the queue and may outlive
  // this object.
  std::shared_ptr<gtk::MainThreadQueue> queue = std::make_shared<gtk::MainThreadQueue>();
  // Set by the first run_app and not reset, so one shell object runs one application.
  std::atomic<bool> ran{false};

  // Set before the loop, then read on the main thread only.
  Registrations registrations;
  manifest::ApplicationContext context;
  std::optional<Menu> menu;
  GApplication* application = nullptr;
  WebKitWebContext* web_context = nullptr;
  // Set by the startup signal, which GLib emits in the first instance but not in a second start
  // that hands its command line over. The run uses it to tell the two apart.
  bool started = false;
  // The startup signal has no return value, so a failure is left here. The run reads it after
  // registering and again at the end; the command-line handler reads it too.
  std::optional<std::string> startup_failure;

  std::mutex exit_mutex;
  // Written by the first exit_app and kept, so later calls do not change the code the run ends
  // with.
  std::optional<int> exit_code;
  // Read before anything can move the installed folder, so a restart starts what is installed now.
  const Result<std::filesystem::path> own_executable = platform::executable_file();
  // Set by restart_app and read once the loop has ended and everything is torn down.
  std::atomic<bool> restart_requested{false};

  // Main thread only.
  gtk::WebSocketClient websockets;

  // Guards the map and not the entries in it. It is not recursive, so code that holds it must not
  // call release_window or find_window, which lock it themselves.
  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowEntry>> windows;

  std::mutex trays_mutex;
  std::map<std::string, std::shared_ptr<TrayEntry>> trays;

  std::mutex runtime_mutex;
  std::optional<gtk::RuntimeFolder> runtime_folder;

  // --- Threads ---

  bool running() const { return queue->is_open(); }

  // While the set-up hook runs, whatever is meant for the host's handlers waits here, in the order
  // it came, and is handed on once the hook has returned: the host sees nothing before its set-up is
  // done, while the windows' pages go on loading.
  bool setting_up = false;
  // Touched on the main thread, like setting_up, which is why neither has a lock.
  std::vector<std::function<void()>> held_for_host;

  // True when the delivery was held for later.
  bool hold_during_setup(std::function<void()> delivery) {
    // Callers pass a closure that calls them again with copies of their arguments. When it is run
    // after the set-up the flag is down, so the second call goes through instead of being held
    // again.
    if (!setting_up) return false;
    held_for_host.push_back(std::move(delivery));
    return true;
  }

  void run_setup_hook() {
    setting_up = true;
    auto set_up = registrations.setup(shell);
    setting_up = false;
    // The list is moved out after the flag has been lowered, so a delivery that causes further
    // ones hands them over directly and does not grow the list being walked.
    auto held = std::move(held_for_host);
    held_for_host.clear();
    // After a failed set-up the held deliveries are dropped unrun. A page call among them loses
    // its last owner that way, and its PendingReply rejects the page's promise.
    if (!set_up) {
      startup_failure = "failed to setup app: " + set_up.error();
      return;
    }
    for (auto& delivery : held) delivery();
  }

  // The set-up hook's waits on this thread: the event loop runs meanwhile, holding back what is meant
  // for the host (see hold_during_setup).
  void run_loop_for(std::chrono::milliseconds duration, std::stop_token stop) {
    bool elapsed = false;
    // The timer writes to a local variable of this call, so it must not outlive it; see the
    // removal after the loop.
    const guint timer = g_timeout_add(
        static_cast<guint>(duration.count()),
        +[](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &elapsed);
    // The loop below sleeps until there is an event. A stop requested from another thread is no
    // event by itself, so the callback wakes the context and the condition is tested again.
    std::stop_callback wake(stop, [] { g_main_context_wakeup(nullptr); });
    while (!elapsed && !stop.stop_requested()) g_main_context_iteration(nullptr, TRUE);
    // A timer that has fired removed itself by its return value. One that has not would later
    // write to a variable that no longer exists.
    if (!elapsed) g_source_remove(timer);
  }

  void run_or_post(std::function<void()> work) {
    // On the main thread the work is done when this returns; from any other thread it has merely
    // been queued, and nobody is told if it is dropped. Callers that need a result use
    // call_on_main.
    if (queue->on_main_thread()) {
      work();
      return;
    }
    queue->post({std::move(work), {}});
  }

  // Runs the work on the main thread and waits for its result. The main thread never waits for
  // another thread, so this cannot deadlock; it only waits while the main thread is busy.
  template <typename T>
  Result<T> call_on_main(std::function<Result<T>()> work) {
    // Queued work is run by this very thread, so waiting for it here would not end; the work is
    // called directly instead.
    if (queue->on_main_thread()) return work();
    if (!running()) return failure(std::string(not_running));
    // Shared between the two callables below, of which one fulfils it: with the work's result when
    // it runs, or with a failure when the queue drops it. Either way the waiting thread gets an
    // answer.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto answer = promise->get_future();
    const bool posted =
        queue->post({[promise, work = std::move(work)] { promise->set_value(work()); },
                     [promise] { promise->set_value(failure("the application has ended")); }});
    if (!posted) return failure(std::string(not_running));
    // Blocks until the work has run or was dropped. Callers rely on this when their closures
    // capture arguments and locals by reference.
    return answer.get();
  }

  bool has_facility(Facility facility) const {
    const auto& facilities = registrations.facilities();
    return std::find(facilities.begin(), facilities.end(), facility) != facilities.end();
  }

  // --- Application ---

  Result<int> run(Registrations given_registrations, manifest::ApplicationContext given_context) {
    // Stored before the application is registered, because registering already runs start(), which
    // reads both.
    registrations = std::move(given_registrations);
    context = std::move(given_context);
    shell.adopt_page_access(context);
    const std::string& identifier = context.config.identifier;
    // g_application_new requires a valid id, so a bad one is turned into an error with its name
    // here, before anything has been opened.
    if (!g_application_id_is_valid(identifier.c_str()))
      return failure("invalid application identifier: " + identifier);

    const bool single_instance = has_facility(Facility::single_instance);
    // Handling command lines by signal lets a second start pass its arguments to the first one.
    // Without the single-instance facility the application is marked non-unique, so each start is
    // a first instance of its own.
    const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                      (single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
    application = g_application_new(identifier.c_str(), flags);
    g_signal_connect(application, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<Impl*>(self)->start(); }),
                     this);
    g_signal_connect(application, "command-line",
                     G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer self) -> int {
                       return static_cast<Impl*>(self)->handle_command_line(line);
                     }),
                     this);
    // Has to come before the registration: startup runs inside it, and create_window refuses to
    // work while the queue is closed.
    queue->open();

    // Without a session bus GIO registers the application as a plain, non-unique one.
    GError* error = nullptr;
    Result<int> outcome = 0;
    // In a first instance this call emits startup and so runs all of start() before it returns.
    // That is why startup_failure can be tested in the next branch, before the loop is entered.
    if (!g_application_register(application, nullptr, &error)) {
      outcome = failure("cannot register the application: " + std::string(error->message));
      g_clear_error(&error);
    } else if (!startup_failure) {
      // g_application_run gets a null-ended array of pointers into these strings, so both vectors
      // must live until it returns. An empty command line is given a program name, since the first
      // argument is taken for one.
      std::vector<std::string> arguments =
          command_line.empty() ? std::vector<std::string>{"kestrune"} : command_line;
      std::vector<char*> argv;
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      // Runs the loop until quit() is called. In a first instance a code left by exit_app then
      // takes the place of this status.
      const int status = g_application_run(application, static_cast<int>(arguments.size()), argv.data());
      std::lock_guard lock(exit_mutex);
      // A second start has handed its command line over and ends with the first one's answer.
      outcome = started ? exit_code.value_or(status) : status;
    }
    // From here on running() is false, so calls from other threads get a failure instead of
    // waiting for a loop that has ended.
    queue->close();
    // Before the windows go and before a restart starts the program again: the new run must find
    // neither our sidecar nor our threads still at work.
    shell.end_application_work();
    tear_down();
    // Releases the single-instance name, which the restarted program would otherwise hand over to.
    g_object_unref(application);
    application = nullptr;
    // A failed start outranks the loop's outcome and a restart: the program is not started again
    // after it.
    if (startup_failure) return failure(*startup_failure);
    if (restart_requested) {
      if (auto relaunched = relaunch(); !relaunched) return failure(relaunched.error());
    }
    return outcome;
  }

  // Starts the program again with this run's arguments. The first argument is replaced by the path
  // of the executable found at construction, so the copy begins at index 1; arguments that are
  // deep links are left out.
  Result<void> relaunch() {
    if (!own_executable) return failure("cannot restart the application: " + own_executable.error());
    std::vector<std::string> argv{own_executable->string()};
    for (std::size_t i = 1; i < command_line.size(); ++i) {
      // A deep link has been handled by this run; the next one must not act on it again.
      if (!gtk::is_deep_link(command_line[i])) argv.push_back(command_line[i]);
    }
    auto relaunched = platform::spawn_detached(argv);
    if (!relaunched) return failure("cannot restart the application: " + relaunched.error());
    return {};
  }

  // Runs inside the registration. The order matters: the display before any widget, the menu
  // before the windows that show it, the web context with its schemes before the first view, and
  // the windows before the host's hook, which may look them up. Each failure is recorded and ends
  // the start.
  void start() {
    started = true;
    auto fail = [this](std::string message) { startup_failure = std::move(message); };
    // The checking form returns false when there is no display, where gtk_init would end the
    // process, so the failure can be reported by the run.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    startup_stamp("display opened");
    // The name is the process's, and GLib takes it once.
    static std::once_flag named;
    std::call_once(named, [this] { g_set_application_name(context.config.product_name.c_str()); });

    if (const auto& icon = context.default_window_icon; icon && icon->rgba != nullptr)
      set_default_window_icon(*icon);

    if (registrations.menu_builder) {
      auto built = registrations.menu_builder(shell);
      if (!built) return fail("failed to build the application menu: " + built.error());
      // Checked here because building the menu bar silently leaves out accelerators that do not
      // parse.
      if (auto checked = gtk::check_menu(*built); !checked) {
        return fail("failed to build the application menu: " + checked.error());
      }
      menu = std::move(*built);
    }

    // The first window's view is created in this context, and later views join through their
    // relation to an open one. The reference is given back in tear_down, after the windows.
    web_context = webkit_web_context_new();
    // The pages all come from this machine (the asset table and the loopback sidecar), and the
    // front end never navigates between documents: a disk cache, a back-forward cache and kept
    // dead resources would only cost memory, and setting up the disk cache delays the first load
    // from the sidecar.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The scheme names are string views, which need not end in a NUL byte. The temporary string
    // provides one and lives until the call has returned.
    webkit_web_context_register_uri_scheme(
        web_context, std::string(host_scheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve(request); },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        web_context, std::string(manifest::deep_link_scheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer) { answer_deep_link_load(request); }, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Lets WebKit treat pages of the scheme like those of other secure schemes, and the next line
    // allows cross-origin requests to it under the usual CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(host_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(host_scheme).c_str());

    // Windows whose settings do not ask for creation are skipped. The ones made here carry the
    // application menu; those made through open_window do not.
    for (const auto& settings : context.config.windows) {
      if (!settings.create) continue;
      if (auto made = create_window(window_options_from(settings), true); !made) return fail(made.error());
    }
    startup_stamp("window created");

    if (registrations.setup) {
      run_setup_hook();
      if (startup_failure) return;
    }
    // The windows are plain GTK windows the GApplication does not know of, so without this hold it
    // would end for lack of work. With it the loop goes on, even with no window open, until
    // quit().
    g_application_hold(application);
  }

  static void set_default_window_icon(const RgbaImage& icon) {
    // The pixels are copied, so the icon's memory is not needed afterwards. Four bytes make a
    // pixel: a 32 x 32 icon has 4096 bytes and rows of 128. Widening the width first keeps the
    // product from overflowing 32 bits.
    GBytes* pixels = g_bytes_new(icon.rgba, std::size_t{icon.width} * icon.height * 4);
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }

  // Runs in the first instance, for its own start and for each later start that is handed over.
  // The return value becomes the exit status of the start that sent the line.
  int handle_command_line(GApplicationCommandLine* line) {
    if (startup_failure) return 1;
    int count = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &count);
    // Copied into strings before the array is freed, because the hand-over may be held until the
    // set-up is done.
    std::vector<std::string> arguments(argv, argv + count);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(line);
    hand_command_line_over(std::move(arguments), cwd != nullptr ? cwd : "",
                           g_application_command_line_get_is_remote(line));
    return 0;
  }

  void hand_command_line_over(std::vector<std::string> arguments, std::string cwd, bool remote) {
    if (hold_during_setup([=, this] { hand_command_line_over(arguments, cwd, remote); })) return;
    // The second-instance handler sees the full argument list, program name included. The name is
    // removed after that, so it is not examined as a possible link.
    if (remote && registrations.second_instance) registrations.second_instance(shell, arguments, cwd);
    if (!arguments.empty()) arguments.erase(arguments.begin());
    deliver_deep_links(arguments);
  }

  // Sends all links of one command line as a single event whose payload is a JSON array. Other
  // arguments are passed over, and without a link there is no event.
  void deliver_deep_links(const std::vector<std::string>& candidates) {
    if (!has_facility(Facility::deep_link)) return;
    nlohmann::json urls = nlohmann::json::array();
    for (const auto& candidate : candidates) {
      if (gtk::is_deep_link(candidate)) urls.push_back(candidate);
    }
    if (urls.empty()) return;
    shell.emit_event(std::string(deep_link_event),
                     urls.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  void tear_down() {
    websockets.close_all();
    std::map<std::string, std::shared_ptr<WindowEntry>> closing;
    {
      std::lock_guard lock(windows_mutex);
      // The map is emptied under the lock but the windows are released outside it, because
      // release_window takes the same mutex and would lock up here.
      closing.swap(windows);
    }
    for (auto& [label, entry] : closing) release_window(entry);

    std::map<std::string, std::shared_ptr<TrayEntry>> removing;
    {
      std::lock_guard lock(trays_mutex);
      removing.swap(trays);
    }
    for (auto& [id, entry] : removing) {
      // A tray whose build never ran has neither an indicator nor a menu, though it may already
      // have files to remove.
      if (entry->indicator != nullptr) g_object_unref(entry->indicator);
      if (entry->menu != nullptr) g_object_unref(entry->menu);
      std::lock_guard lock(entry->mutex);
      for (const auto& file : entry->icon_files) {
        // A file that is already gone or cannot be removed must not stop the rest of the clean-up,
        // so the error is dropped.
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
      }
    }
    {
      std::lock_guard lock(runtime_mutex);
      // After the icon files, which were written below this folder.
      runtime_folder.reset();
    }
    if (web_context != nullptr) {
      // Last, when the views created in this context have been destroyed.
      g_object_unref(web_context);
      web_context = nullptr;
    }
  }

  // The application pointer is null before the run creates it and after the run has released it,
  // and quitting then does nothing.
  void quit() {
    if (application != nullptr) g_application_quit(application);
  }

  // --- The asset scheme ---

  void serve(WebKitURISchemeRequest* request) {
    // Answers one load of the asset scheme. With no asset source set, the request ends like one
    // for an unknown path.
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::pair<std::string, std::string>> served;
    if (assets) served = assets(path != nullptr ? path : "");
    if (!served) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
      // A request has to be finished one way or the other, or the page's load would go on waiting.
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto& [content, content_type] = *served;
    // Taken before the move below, after which the content's size can no longer be relied on.
    const auto size = static_cast<gint64>(content.size());
    // The decoded bytes are handed over as they are: the stream owns them until WebKit has read it.
    auto* owned = new std::string(std::move(content));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), +[](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request has taken its own references by now, so these drop ours. The string is deleted
    // when the last reference to the bytes goes.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // --- Windows ---

  std::shared_ptr<WindowEntry> find_window(const std::string& label) {
    // Returns a shared pointer made under the lock, so the entry stays valid even when another
    // thread sees it leave the map. Its widgets may still be gone by the time they are used.
    std::lock_guard lock(windows_mutex);
    const auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second;
  }

  WebKitWebView* first_web_view() {
    std::lock_guard lock(windows_mutex);
    for (const auto& [label, entry] : windows) {
      // The map is ordered by label, so this is the first open window by name and not the first
      // one created.
      if (entry->alive && entry->view != nullptr) return entry->view;
    }
    return nullptr;
  }

  // Runs on the main thread, from start() or through call_on_main. That makes the duplicate test
  // hold until the entry is listed further down, although the mutex is released in between: no
  // other thread adds windows.
  Result<Window> create_window(const WindowOptions& options, bool with_menu) {
    if (!running()) return failure(std::string(not_running));
    if (options.label.empty()) return failure("a window needs a label");
    if (find_window(options.label))
      return failure("a window with the label " + options.label + " already exists");

    auto entry = std::make_shared<WindowEntry>();
    entry->impl = this;
    entry->options = options;
    // Each window has its own token, so a message carrying another window's token is refused by
    // this one.
    entry->bridge_token = gtk::make_bridge_token();
    entry->document_start_scripts.push_back(gtk::bridge_script(entry->bridge_token));
    for (auto& script : shell.injected_page_scripts())
      entry->document_start_scripts.push_back(std::move(script));
    for (const auto& script : options.initialization_scripts) entry->document_start_scripts.push_back(script);
    if (startup_stamps_on()) entry->document_start_scripts.emplace_back(gtk::frame_drawn_stamp_script);

    entry->content = webkit_user_content_manager_new();
    const std::string handler(gtk::bridge_message_handler);
    // Connected before the handler is registered, so no message can arrive unheard. The raw entry
    // pointer is good for as long as the connection, since release_window disconnects by that same
    // pointer.
    g_signal_connect(entry->content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                       // Holding the entry keeps it valid for the whole call, even when what the
                       // page asks for ends up closing this window.
                       auto self = static_cast<WindowEntry*>(data)->shared_from_this();
                       self->impl->handle_bridge_message(self, message, reply);
                       return TRUE;
                     }),
                     entry.get());
    // The null world name selects the page's own script world, the one in which window.webkit is
    // visible to page scripts.
    webkit_user_content_manager_register_script_message_handler_with_reply(entry->content, handler.c_str(),
                                                                           nullptr);
    // WebKit runs the scripts in the order they are added, so the bridge exists before the
    // window's own scripts start. The two null lists put no limit on the addresses.
    for (const auto& source : entry->document_start_scripts) {
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(entry->content, script);
      webkit_user_script_unref(script);
    }

    // Every window of the application shares the first one's web process: the pages are all our
    // own, and each further process would hold a JavaScript engine and caches of its own.
    WebKitWebView* related = first_web_view();
    // A related view takes its web context from the view it is related to, so the context is named
    // just for the first one. Each view still gets its own content manager, and with it its own
    // scripts and token.
    entry->view =
        WEBKIT_WEB_VIEW(related != nullptr ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                          "user-content-manager", entry->content, nullptr)
                                           : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                          "user-content-manager", entry->content, nullptr));
    if (startup_stamps_on()) {
      webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(entry->view),
                                                                  TRUE);
    }
    g_signal_connect(entry->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       auto self = static_cast<WindowEntry*>(data)->shared_from_this();
                       self->impl->handle_load(self, event);
                     }),
                     entry.get());
    g_signal_connect(entry->view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                       auto self = static_cast<WindowEntry*>(data)->shared_from_this();
                       return self->impl->decide_policy(*self, decision, type);
                     }),
                     entry.get());
    // Scripts' own windows (window.open) never open inside the application.
    g_signal_connect(
        entry->view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
          auto self = static_cast<WindowEntry*>(data)->shared_from_this();
          // Called for what it does besides deciding, such as opening the address in the browser.
          // The verdict is not used: the null returned next tells WebKit that no new view was
          // made.
          self->impl->decide_navigation(*self, action, gtk::NavigationKind::new_window);
          return nullptr;
        }),
        entry.get());
    g_signal_connect(
        entry->view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
          auto* self = static_cast<WindowEntry*>(data);
          // With a limit of 3, the first three ends in a row load the page again; the fourth
          // raises the count to 4 and leaves it blank. A page that fails while loading would
          // otherwise be reloaded without end.
          if (++self->reloads > reloads_without_a_finished_load) {
            log_line("the page of window " + self->options.label + " " + termination_reason(reason) +
                     " again; it stays blank");
            return;
          }
          log_line("the page of window " + self->options.label + " " + termination_reason(reason) +
                   "; loading it again");
          webkit_web_view_reload(view);
        }),
        entry.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry->window = window;
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(options.width),
                                static_cast<int>(options.height));
    // One of the two limits may be given alone; the other then becomes 0, which sets no limit.
    if (options.min_width || options.min_height) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(options.min_width.value_or(0));
      geometry.min_height = static_cast<int>(options.min_height.value_or(0));
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(GTK_WINDOW(window), options.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
    if (options.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    // GTK places windows in logical pixels, as the options give them.
    if (options.x && options.y)
      gtk_window_move(GTK_WINDOW(window), static_cast<int>(*options.x), static_cast<int>(*options.y));
    gtk_window_set_keep_above(GTK_WINDOW(window), options.always_on_top);
    // GTK 3 has no switch per button; window managers give a dialog neither of the two.
    if (!options.minimizable && !options.maximizable)
      gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (with_menu && menu) {
      GtkAccelGroup* accelerators = gtk_accel_group_new();
      gtk_window_add_accel_group(GTK_WINDOW(window), accelerators);
      // The window took its own reference in the line above, so the pointer stays usable for
      // building the menu bar and the group goes with the window.
      g_object_unref(accelerators);
      // A widget has one parent, so the stored menu is built into new widgets for each window. The
      // label tells the standard items which window they act on.
      gtk_box_pack_start(GTK_BOX(box),
                         gtk::build_menu_bar(*menu, accelerators, menu_callbacks(options.label)), FALSE,
                         FALSE, 0);
    }
    // The box takes over the view's floating reference, which is why release_window destroys the
    // window but does not unref the view.
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(entry->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    g_signal_connect(window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto self = static_cast<WindowEntry*>(data)->shared_from_this();
                       self->impl->request_close(self);
                       // TRUE keeps GTK from destroying the window on its own. Whether it closes
                       // is decided in request_close, which may be held back or refused.
                       return TRUE;
                     }),
                     entry.get());
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                       // Only a change of the full-screen state counts: a focus or map change that
                       // arrives late would otherwise undo a full-screen request still under way.
                       if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
                         static_cast<WindowEntry*>(data)->fullscreen =
                             (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                       }
                       return FALSE;
                     }),
                     entry.get());
    g_signal_connect(
        window, "notify::is-active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
          auto self = static_cast<WindowEntry*>(data)->shared_from_this();
          // The signal says that the property has changed but not to what, so the present value is
          // read from the window.
          const bool active = gtk_window_is_active(GTK_WINDOW(object));
          self->impl->report_window_event(self->options.label,
                                          active ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused);
        }),
        entry.get());

    {
      std::lock_guard lock(windows_mutex);
      // Listed before the load begins, so host code that is called for the page's events finds the
      // window by its label.
      windows[options.label] = entry;
    }
    webkit_web_view_load_uri(entry->view, page_url(options.url).c_str());
    // Shows the contents but not the window, so a window created as invisible is ready and can be
    // shown later with a single call.
    gtk_widget_show_all(box);
    if (options.visible) {
      // Has to be set before the window is shown, as it is consulted when the window is mapped.
      gtk_window_set_focus_on_map(GTK_WINDOW(window), options.focus);
      gtk_widget_show(window);
      if (options.focus) gtk_window_present(GTK_WINDOW(window));
    }
    return Window{options.label};
  }

  // Destroys a window without asking anybody. It may be called again for the same entry: the
  // second call finds it no longer alive and stops. Callers hold a shared pointer, so the entry
  // outlives its place in the map.
  void release_window(const std::shared_ptr<WindowEntry>& entry) {
    {
      std::lock_guard lock(windows_mutex);
      const auto found = windows.find(entry->options.label);
      // The label may belong to a newer window by now, so the map's entry is removed only when it
      // is this very one.
      if (found != windows.end() && found->second == entry) windows.erase(found);
    }
    if (!entry->alive) return;
    entry->alive = false;
    // Done before the widgets are destroyed, because destroying them can emit signals whose
    // handlers would work on an entry that is being taken apart.
    g_signal_handlers_disconnect_by_data(entry->content, entry.get());
    g_signal_handlers_disconnect_by_data(entry->view, entry.get());
    g_signal_handlers_disconnect_by_data(entry->window, entry.get());
    gtk_widget_destroy(entry->window);
    // Gives back the entry's own reference; it could not be dropped before the disconnect above,
    // which still needs the object.
    g_object_unref(entry->content);
    entry->window = nullptr;
    entry->view = nullptr;
    entry->content = nullptr;
  }

  void report_window_event(const std::string& label, WindowEvent::Kind kind) {
    if (!registrations.window_event) return;
    if (hold_during_setup([=, this] { report_window_event(label, kind); })) return;
    // The handler's signature asks for a close request, but these kinds of event cannot be
    // refused, so what it writes there is not read.
    CloseRequest ignored;
    registrations.window_event(shell, WindowEvent{Window{label}, kind}, ignored);
  }

  // The same path for the user's close and for close_window: the handler may refuse.
  void request_close(const std::shared_ptr<WindowEntry>& entry) {
    // A close can wait behind the set-up hook or in the queue, and the window may have gone in the
    // meantime.
    if (!entry->alive) return;
    if (hold_during_setup([=, this] { request_close(entry); })) return;
    CloseRequest request;
    if (registrations.window_event) {
      registrations.window_event(
          shell, WindowEvent{Window{entry->options.label}, WindowEvent::Kind::close_requested}, request);
    }
    // The handler may have destroyed the window itself, hence the second look at alive. Without it
    // the destroyed event would be reported twice.
    if (request.refused() || !entry->alive) return;
    release_window(entry);
    // Sent after the release, when the window no longer counts as open. The label is still there
    // because the caller holds the entry.
    report_window_event(entry->options.label, WindowEvent::Kind::destroyed);
  }

  Result<void> with_window(const Window& window, std::function<void(WindowEntry&)> operation) {
    // An unknown label fails at once, on the calling thread. Success means that the operation was
    // run or queued, not that it had an effect.
    auto entry = find_window(window.label);
    if (!entry) return failure(not_found(window.label));
    run_or_post([entry, operation = std::move(operation)] {
      // Between the look-up and the main thread's turn the window may have closed, and its widget
      // pointers would be null.
      if (entry->alive) operation(*entry);
    });
    return {};
  }

  // --- Pages ---

  void handle_load(const std::shared_ptr<WindowEntry>& entry, WebKitLoadEvent event) {
    const char* uri = webkit_web_view_get_uri(entry->view);
    const std::string url = uri != nullptr ? uri : "";
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        report_page_load(entry->options.label, url, PageLoad::Phase::started);
        break;
      case WEBKIT_LOAD_COMMITTED:
        if (startup_stamps_on()) startup_stamp("page committed " + url.substr(0, url.find(':')));
        // Taken at the commit, when the new document replaces the old one. Calls received before
        // that still carry the old page's origin.
        entry->committed_origin = gtk::origin_of(url);
        shell.page_replaced(entry->options.label);
        break;
      case WEBKIT_LOAD_FINISHED:
        if (startup_stamps_on()) startup_stamp("page loaded " + url.substr(0, url.find(':')));
        // A page that loads to the end earns the full number of reloads again.
        entry->reloads = 0;
        report_page_load(entry->options.label, url, PageLoad::Phase::finished);
        break;
      case WEBKIT_LOAD_REDIRECTED:
        break;
    }
  }

  void report_page_load(const std::string& label, const std::string& url, PageLoad::Phase phase) {
    if (!registrations.page_load) return;
    if (hold_during_setup([=, this] { report_page_load(label, url, phase); })) return;
    registrations.page_load(shell, PageLoad{Window{label}, url, phase});
  }

  void handle_bridge_message(const std::shared_ptr<WindowEntry>& entry, JSCValue* message,
                             WebKitScriptMessageReply* reply) {
    // The result can be null for a value that has no JSON form. The parser is then given an empty
    // text and refuses it, and freeing null does nothing.
    char* json = jsc_value_to_json(message, 0);
    auto call = gtk::parse_bridge_message(json != nullptr ? json : "", entry->bridge_token);
    g_free(json);
    if (!call) {
      // Answered at once, while the signal still holds the reply, so no PendingReply with
      // references of its own is needed.
      webkit_script_message_reply_return_error_message(reply, call.error().c_str());
      return;
    }
    // The window's label and origin come from the shell's own record of the view, not from the
    // message, which supplies just the command and its arguments.
    Invocation invocation{std::move(call->command), std::move(call->args), entry->options.label,
                          entry->committed_origin};
    auto pending = std::make_shared<PendingReply>(queue, reply, jsc_value_get_context(message));
    dispatch_page_call(std::move(invocation), std::move(pending));
  }

  void dispatch_page_call(Invocation invocation, std::shared_ptr<PendingReply> pending) {
    if (hold_during_setup([=, this] { dispatch_page_call(invocation, pending); })) return;
    // The callback shares ownership of the pending reply. If it is discarded without being called,
    // the last owner goes and the page's promise is rejected.
    shell.dispatch_page_call(registrations, invocation,
                             [pending](Result<CommandValue> result) { pending->answer(std::move(result)); });
  }

  gboolean decide_policy(const WindowEntry& entry, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type) {
    // Decisions about a response are objects of another type, and the cast to a navigation
    // decision below would not fit them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(entry, decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    gtk::NavigationKind kind = gtk::NavigationKind::other;
    // A new window outranks the kind of click that asked for it: a link that opens a new window
    // counts as new_window, not as link.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      kind = gtk::NavigationKind::new_window;
    } else if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      kind = gtk::NavigationKind::link;
    }
    if (decide_navigation(entry, action, kind)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    // TRUE tells WebKit that the decision was made here; it was either used or ignored just above.
    return TRUE;
  }

  // Whether the view may go where the action leads; whatever it may not show is handed on here.
  bool decide_navigation(const WindowEntry& entry, WebKitNavigationAction* action, gtk::NavigationKind kind) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri != nullptr ? uri : "";
    // Besides giving the verdict this may open the address in the browser or write a log line, so
    // it should be called once for each action.
    switch (gtk::decide_navigation(entry.options.label, url, kind, shell.sidecar_origin())) {
      case gtk::NavigationVerdict::allow:
        return true;
      case gtk::NavigationVerdict::open_in_browser:
        // Starting a program may take a moment; the page does not wait for it.
        shell.spawn_task([url] {
          if (auto opened = gtk::open_with_default_application(url); !opened) {
            log_line("a link could not be opened with the system: " + opened.error());
          }
        });
        return false;
      case gtk::NavigationVerdict::deep_link:
        // The deep-link scheme's handler answers; whether it was the page's own load or a frame's
        // is known only from that answer (decide_response).
        return true;
      case gtk::NavigationVerdict::refuse:
        // Of the refused addresses just the deep links are logged, and in masked form.
        if (gtk::is_deep_link(url)) {
          log_line("a link of the deep-link scheme was refused in window " + entry.options.label + ": " +
                   gtk::masked_for_log(url));
        }
        return false;
    }
    return false;
  }

  // A load of the deep-link scheme shows nothing: the top-level one of the sign-in window is a
  // sign-in callback, any other (a frame's) is refused.
  gboolean decide_response(const WindowEntry& entry, WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const std::string url = uri != nullptr ? uri : "";
    // FALSE leaves responses of other schemes to WebKit's default handling.
    if (!gtk::is_deep_link(url)) return FALSE;
    // Ignoring the response keeps the page on screen in place; the link's effect, if it has one,
    // is the event sent below.
    webkit_policy_decision_ignore(decision);
    if (entry.options.label == gtk::sign_in_window_label &&
        webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      // Queued, so that the event goes out after WebKit's policy signal has returned and not from
      // within it.
      queue->post({[this, url] { deliver_deep_links({url}); }, {}});
    } else {
      log_line("a link of the deep-link scheme was refused in a frame of window " + entry.options.label +
               ": " + gtk::masked_for_log(url));
    }
    return TRUE;
  }

  // Loads of the deep-link scheme get an empty answer, so that the answer's policy decision can tell
  // whose load it was.
  static void answer_deep_link_load(WebKitURISchemeRequest* request) {
    // An empty stream with a length of 0 is still a proper response, so the load gets as far as
    // the response decision. Finishing it with an error would skip that step.
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
  }

  // --- Menus ---

  gtk::MenuCallbacks menu_callbacks(const std::string& window_label) {
    gtk::MenuCallbacks callbacks;
    callbacks.product_name = context.config.product_name;
    callbacks.action = [this](const std::string& id) { report_menu_event(id); };
    // The label is kept rather than the entry, so the window is looked up at each click, and an
    // item whose window is gone finds nothing.
    callbacks.standard = [this, window_label](MenuItem::Kind kind) { standard_action(kind, window_label); };
    return callbacks;
  }

  void report_menu_event(const std::string& id) {
    if (!registrations.menu_event) return;
    if (hold_during_setup([=, this] { report_menu_event(id); })) return;
    registrations.menu_event(shell, id);
  }

  std::vector<std::shared_ptr<WindowEntry>> all_windows() {
    std::lock_guard lock(windows_mutex);
    std::vector<std::shared_ptr<WindowEntry>> all;
    // Copied under the lock so that callers can work through the list without it, and the entries
    // stay valid while they do.
    for (const auto& [label, entry] : windows) all.push_back(entry);
    return all;
  }

  // What the standard items do. `window_label` is the window whose menu holds the item; empty for
  // the tray's menu.
  void standard_action(MenuItem::Kind kind, const std::string& window_label) {
    auto entry = window_label.empty() ? nullptr : find_window(window_label);
    if (const char* command = editing_command(kind)) {
      // The command goes to the view, which applies it to the focused field. From the tray there
      // is no window, and the item does nothing.
      if (entry) webkit_web_view_execute_editing_command(entry->view, command);
      return;
    }
    switch (kind) {
      case MenuItem::Kind::quit:
        shell.exit_app(0);
        break;
      case MenuItem::Kind::about:
        // Without a window the dialog has no parent; the null at the end closes GTK's list of
        // names and values.
        gtk_show_about_dialog(entry ? GTK_WINDOW(entry->window) : nullptr, "program-name",
                              context.config.product_name.c_str(), "version", context.config.version.c_str(),
                              nullptr);
        break;
      case MenuItem::Kind::hide:
      case MenuItem::Kind::hide_others:
        for (const auto& other : all_windows()) {
          // From the tray there is no entry to compare with, so "hide others" hides every window,
          // just as "hide" does.
          if (kind == MenuItem::Kind::hide || other != entry) gtk_widget_hide(other->window);
        }
        break;
      case MenuItem::Kind::show_all:
        for (const auto& other : all_windows()) gtk_widget_show(other->window);
        break;
      case MenuItem::Kind::minimize:
        if (entry) gtk_window_iconify(GTK_WINDOW(entry->window));
        break;
      case MenuItem::Kind::close_window:
        if (entry) request_close(entry);
        break;
      case MenuItem::Kind::fullscreen:
        // Flips the state last asked for or reported, as kept in the entry.
        if (entry) make_fullscreen(*entry, !entry->fullscreen);
        break;
      default:
        break;
    }
  }

  static void make_fullscreen(WindowEntry& entry, bool fullscreen) {
    // Recorded at once, because the window manager confirms the change later. Two quick toggles
    // would otherwise both start from the old state and ask for the same thing. The window-state
    // handler corrects the value when the report arrives.
    entry.fullscreen = fullscreen;
    fullscreen ? gtk_window_fullscreen(GTK_WINDOW(entry.window))
               : gtk_window_unfullscreen(GTK_WINDOW(entry.window));
  }

  // --- Tray ---

  std::shared_ptr<TrayEntry> find_tray(const std::string& id) {
    std::lock_guard lock(trays_mutex);
    const auto found = trays.find(id);
    return found == trays.end() ? nullptr : found->second;
  }

  Result<std::filesystem::path> runtime_path() {
    std::lock_guard lock(runtime_mutex);
    // The folder is made when the first picture needs it. A failure is not remembered, so the next
    // picture tries again. store_tray_icon calls this with its entry's mutex held, so the order of
    // locking is entry first, then this one.
    if (!runtime_folder) {
      auto made = gtk::RuntimeFolder::create();
      if (!made) return failure(made.error());
      runtime_folder.emplace(std::move(*made));
    }
    return runtime_folder->path();
  }

  // Writes the picture as a file the indicator can open; an unchanged picture is not written again.
  Result<void> store_tray_icon(TrayEntry& entry, const RgbaImage& icon) {
    // Runs on the calling thread, file writing included; the main thread just gets the finished
    // name through apply_tray. The limits are checked before any size is computed: 4096 x 4096 x 4
    // is 64 MiB at most.
    if (icon.rgba == nullptr || icon.width == 0 || icon.height == 0)
      return failure("the tray picture has no pixels");
    if (icon.width > 4096 || icon.height > 4096)
      return failure("the tray picture is larger than 4096 x 4096");
    std::string bytes(reinterpret_cast<const char*>(icon.rgba), std::size_t{icon.width} * icon.height * 4);
    std::lock_guard lock(entry.mutex);
    // The height needs no test of its own: equal bytes and equal width leave one possible height.
    // The width does need it, since 2 x 4 and 4 x 2 pixels both have 32 bytes.
    if (bytes == entry.icon_bytes && icon.width == entry.icon_width) return {};
    auto folder = runtime_path();
    if (!folder) return failure(folder.error());
    // Two names in turn, so the indicator sees a new name and loads the new picture.
    const std::string name = "tray-" + std::to_string(::getpid()) + "-" + file_name_part(entry.id) + "-" +
                             std::to_string(entry.icon_generation++ % 2);
    const auto file = *folder / (name + ".png");
    // The name, pixels and width are recorded after the write has succeeded, so a failure leaves
    // the earlier picture in use.
    if (auto written = gtk::write_png(file, icon.rgba, icon.width, icon.height); !written) return written;
    if (std::find(entry.icon_files.begin(), entry.icon_files.end(), file) == entry.icon_files.end()) {
      entry.icon_files.push_back(file);
    }
    // The indicator is given the file by its full path: its icon-theme-path route reads past the
    // end of GTK's search path when it falls back to a status icon.
    entry.icon_name = file.string();
    entry.icon_bytes = std::move(bytes);
    entry.icon_width = icon.width;
    return {};
  }

  void build_tray(const std::shared_ptr<TrayEntry>& entry, const Menu& tray_menu) {
    const std::string indicator_id = context.config.identifier + "-" + file_name_part(entry->id);
    // The themed icon stands in until a picture of the application's own has been stored;
    // apply_tray replaces it.
    entry->indicator = app_indicator_new(indicator_id.c_str(), "application-x-executable",
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    gtk::MenuCallbacks callbacks;
    callbacks.product_name = context.config.product_name;
    // Clicks go to the handler given with this tray, not to the application's menu handler. The
    // closure shares the entry, so it stays valid for as long as a menu item can call it.
    callbacks.action = [this, entry](const std::string& id) {
      if (entry->on_menu_event) entry->on_menu_event(shell, id);
    };
    callbacks.standard = [this](MenuItem::Kind kind) { standard_action(kind, ""); };
    entry->menu = gtk::build_popup_menu(tray_menu, callbacks);
    // Turns the floating reference into one the entry owns, which tear_down gives back.
    g_object_ref_sink(entry->menu);
    gtk_widget_show_all(entry->menu);
    app_indicator_set_menu(entry->indicator, GTK_MENU(entry->menu));
    // Brings over what was set before the indicator existed: the first picture and title, and any
    // change made while this build was waiting in the queue.
    apply_tray(*entry);
  }

  // Carries the icon's state to the indicator (once it exists).
  static void apply_tray(TrayEntry& entry) {
    // A change can arrive before build_tray has run. It is already stored in the entry, and
    // build_tray applies it at its end.
    if (entry.indicator == nullptr) return;
    std::lock_guard lock(entry.mutex);
    // Without a stored picture the indicator keeps the icon it was created with.
    if (!entry.icon_name.empty())
      app_indicator_set_icon_full(entry.indicator, entry.icon_name.c_str(), entry.title.c_str());
    app_indicator_set_title(entry.indicator, entry.title.c_str());
    app_indicator_set_status(entry.indicator,
                             entry.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  }

  Result<void> update_tray(const std::string& id, const std::function<Result<void>(TrayEntry&)>& change) {
    auto entry = find_tray(id);
    if (!entry) return failure("no tray icon " + id);
    // The change runs at once on the calling thread and takes the entry's mutex itself. It has to
    // let go before apply_tray locks the same mutex, which on the main thread happens right here.
    // A failed change is returned and nothing is applied.
    if (auto changed = change(*entry); !changed) return changed;
    run_or_post([entry] { apply_tray(*entry); });
    return {};
  }
};

// The implementation receives a reference to a shell that is still being constructed; its
// constructor stores it and calls nothing on it.
GtkShell::GtkShell(AssetSource assets, std::vector<std::string> command_line)
    : impl_(std::make_unique<Impl>(*this, std::move(assets), std::move(command_line))) {}

// Called in the body because impl_ still exists here; members are destroyed after it.
GtkShell::~GtkShell() { stop_runtime(); }

Result<int> GtkShell::run_app(Registrations registrations, manifest::ApplicationContext context) {
  // The exchange makes the test and the mark one step, so of two threads calling at once just one
  // gets to run.
  if (impl_->ran.exchange(true)) return failure("the application has already run");
  return impl_->run(std::move(registrations), std::move(context));
}

void GtkShell::exit_app(int code) {
  {
    std::lock_guard lock(impl_->exit_mutex);
    // The first code stays: exit_app(3) followed by exit_app(0) ends with 3. It is stored before
    // the quit is queued, so the run finds it once the loop has ended.
    if (!impl_->exit_code) impl_->exit_code = code;
  }
  impl_->run_or_post([impl = impl_.get()] { impl->quit(); });
}

void GtkShell::run_on_main_thread(std::function<void()> work) { impl_->run_or_post(std::move(work)); }

void GtkShell::wait_for(std::chrono::milliseconds duration, std::stop_token stop) {
  // Waiting on the main thread during the set-up hook would freeze the windows, so there the event
  // loop is run meanwhile. In all other cases the base class's wait serves.
  if (!impl_->queue->on_main_thread() || !impl_->setting_up) return WindowShell::wait_for(duration, stop);
  impl_->run_loop_for(duration, stop);
}

std::optional<Window> GtkShell::get_window(const std::string& label) {
  if (!impl_->find_window(label)) return std::nullopt;
  return Window{label};
}

Result<Window> GtkShell::open_window(const WindowOptions& options) {
  // The options are captured by reference, which holds because call_on_main returns after the work
  // is done. The false means that the window gets no menu bar.
  return impl_->call_on_main<Window>([&] { return impl_->create_window(options, false); });
}

Result<void> GtkShell::show_window(const Window& window) {
  return impl_->with_window(window, [](auto& entry) { gtk_widget_show(entry.window); });
}

Result<void> GtkShell::hide_window(const Window& window) {
  return impl_->with_window(window, [](auto& entry) { gtk_widget_hide(entry.window); });
}

Result<void> GtkShell::focus_window(const Window& window) {
  // Focusing never shows a hidden window.
  return impl_->with_window(window, [](auto& entry) {
    if (gtk_widget_get_visible(entry.window)) gtk_window_present(GTK_WINDOW(entry.window));
  });
}

Result<void> GtkShell::close_window(const Window& window) {
  // Goes through request_close, so the host's handler may refuse. Success here means that the
  // request was passed on, not that the window has closed.
  return impl_->with_window(
      window, [impl = impl_.get()](auto& entry) { impl->request_close(entry.shared_from_this()); });
}

Result<void> GtkShell::destroy_window(const Window& window) {
  return impl_->call_on_main<void>([&]() -> Result<void> {
    auto entry = impl_->find_window(window.label);
    if (!entry) return failure(not_found(window.label));
    // Skips the close request, so the handler is not asked and learns of it by the destroyed
    // event. This waits for the main thread, and the window is gone when it returns.
    impl_->release_window(entry);
    impl_->report_window_event(window.label, WindowEvent::Kind::destroyed);
    return {};
  });
}

Result<void> GtkShell::eval_script(const Window& window, const std::string& script) {
  return impl_->with_window(window, [script](auto& entry) {
    // The length is given, so the text is not cut at a NUL byte. No callback is passed, so neither
    // the script's result nor an error in it comes back to the caller.
    webkit_web_view_evaluate_javascript(entry.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

Result<void> GtkShell::navigate_webview(const Window& window, const std::string& url) {
  return impl_->with_window(window, [target = page_url(url)](auto& entry) {
    webkit_web_view_load_uri(entry.view, target.c_str());
  });
}

Result<void> GtkShell::create_tray(const TrayOptions& options, TrayMenuEventHandler on_menu_event) {
  if (!impl_->running()) return failure(std::string(not_running));
  if (options.id.empty()) return failure("a tray icon needs an id");
  auto entry = std::make_shared<Impl::TrayEntry>();
  entry->id = options.id;
  entry->on_menu_event = std::move(on_menu_event);
  entry->title = options.tooltip;
  {
    std::lock_guard lock(impl_->trays_mutex);
    if (impl_->trays.contains(options.id))
      return failure("a tray icon with the id " + options.id + " already exists");
    // The id is taken before the picture is written, in the same locked step as the duplicate
    // test, so a second call with the id fails even while the first is still writing.
    impl_->trays[options.id] = entry;
  }
  // A tray may be created without a picture. If one is given and cannot be stored, the id is freed
  // again.
  if (options.icon.rgba != nullptr) {
    if (auto stored = impl_->store_tray_icon(*entry, options.icon); !stored) {
      std::lock_guard lock(impl_->trays_mutex);
      impl_->trays.erase(options.id);
      return stored;
    }
  }
  // The indicator is built on the main thread, perhaps after this returns; until then the entry
  // takes changes but has nothing to show. The menu is copied because the options belong to the
  // caller.
  impl_->run_or_post([impl = impl_.get(), entry, menu = options.menu] { impl->build_tray(entry, menu); });
  return {};
}

bool GtkShell::get_tray(const std::string& id) { return impl_->find_tray(id) != nullptr; }

Result<void> GtkShell::tray_set_icon(const std::string& id, const RgbaImage& icon) {
  return impl_->update_tray(id, [&](Impl::TrayEntry& entry) { return impl_->store_tray_icon(entry, icon); });
}

Result<void> GtkShell::tray_set_tooltip(const std::string& id, const std::string& tooltip) {
  return impl_->update_tray(id, [&](Impl::TrayEntry& entry) -> Result<void> {
    // Only the field is changed here, under the lock; update_tray carries it to the indicator
    // afterwards.
    std::lock_guard lock(entry.mutex);
    entry.title = tooltip;
    return {};
  });
}

Result<void> GtkShell::tray_set_visible(const std::string& id, bool visible) {
  return impl_->update_tray(id, [&](Impl::TrayEntry& entry) -> Result<void> {
    std::lock_guard lock(entry.mutex);
    entry.visible = visible;
    return {};
  });
}

Result<void> GtkShell::open_with_system(const std::string& url_or_path) {
  return gtk::open_with_default_application(url_or_path);
}

Result<std::filesystem::path> GtkShell::get_resource_dir() { return platform::executable_folder(); }

Result<void> GtkShell::start_dragging(const Window& window) {
  return impl_->with_window(window, [](auto& entry) {
    // The page asks once its mouse button is down; the drag starts where the pointer is now.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(entry.window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    int x = 0;
    int y = 0;
    // Gives the position relative to the root window, which is what the move drag expects. There
    // is no button event at hand to take a time from, hence GDK_CURRENT_TIME.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(entry.window), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  });
}

Result<void> GtkShell::set_fullscreen(const Window& window, bool fullscreen) {
  return impl_->with_window(window, [fullscreen](auto& entry) { Impl::make_fullscreen(entry, fullscreen); });
}

namespace {

// The window's frame as the window system has it, in logical pixels, and the factor to physical ones.
Result<std::pair<GdkRectangle, int>> frame_of(GtkWidget* window, const std::string& label) {
  // The native window exists once the widget has been realized, so a window that has not been
  // shown yet has no frame to report.
  GdkWindow* native = gtk_widget_get_window(window);
  if (native == nullptr) return failure("the frame of " + label + " is not on the screen yet");
  GdkRectangle frame{};
  gdk_window_get_frame_extents(native, &frame);
  return std::pair{frame, gtk_widget_get_scale_factor(window)};
}

}  // namespace

Result<PhysicalPosition> GtkShell::window_outer_position(const Window& window) {
  return impl_->call_on_main<PhysicalPosition>([&]() -> Result<PhysicalPosition> {
    auto entry = impl_->find_window(window.label);
    if (!entry) return failure(not_found(window.label));
    auto frame = frame_of(entry->window, window.label);
    if (!frame) return failure(frame.error());
    // Logical times factor gives physical pixels: a frame at x = 100 on a display with factor 2 is
    // at 200.
    return PhysicalPosition{frame->first.x * frame->second, frame->first.y * frame->second};
  });
}

Result<PhysicalSize> GtkShell::window_outer_size(const Window& window) {
  return impl_->call_on_main<PhysicalSize>([&]() -> Result<PhysicalSize> {
    auto entry = impl_->find_window(window.label);
    if (!entry) return failure(not_found(window.label));
    auto frame = frame_of(entry->window, window.label);
    if (!frame) return failure(frame.error());
    // The frame includes the window manager's decorations, so this is larger than the page where
    // there are any. 800 x 600 logical pixels at factor 2 give 1600 x 1200.
    return PhysicalSize{static_cast<std::uint32_t>(frame->first.width * frame->second),
                        static_cast<std::uint32_t>(frame->first.height * frame->second)};
  });
}

Result<double> GtkShell::window_scale_factor(const Window& window) {
  return impl_->call_on_main<double>([&]() -> Result<double> {
    auto entry = impl_->find_window(window.label);
    if (!entry) return failure(not_found(window.label));
    // GTK 3 knows whole factors, so the result is 1.0, 2.0 and so on.
    return static_cast<double>(gtk_widget_get_scale_factor(entry->window));
  });
}

Result<bool> GtkShell::is_fullscreen(const Window& window) {
  return impl_->call_on_main<bool>([&]() -> Result<bool> {
    auto entry = impl_->find_window(window.label);
    if (!entry) return failure(not_found(window.label));
    // The state last asked for or reported, so it is already true right after a request and before
    // the window manager has acted.
    return entry->fullscreen;
  });
}

namespace {

// Ties an answer callback to a dialog's response signal. The connection owns both callables and
// frees them when it goes, so each on_response has to end by letting go of the dialog; that is
// also what keeps a second response from coming.
template <typename Answer>
void answer_once_on_response(gpointer dialog, Answer answer,
                             std::function<void(gpointer dialog, int response, Answer& answer)> on_response) {
  struct Pending {
    Answer answer;
    std::function<void(gpointer, int, Answer&)> on_response;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](gpointer self, int response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        pending->on_response(self, response, pending->answer);
      }),
      new Pending{std::move(answer), std::move(on_response)},
      +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
}

}  // namespace

void GtkShell::show_message_dialog(const Window& parent, const MessageDialogOptions& options,
                                   MessageDialogAnswer answer) {
  auto show = [impl = impl_.get(), parent, options, answer]() mutable {
    auto entry = impl->find_window(parent.label);
    // The window is looked up on the main thread, when the dialog is about to open, as it may have
    // closed since the call.
    if (!entry) return answer(failure(not_found(parent.label)));
    const GtkMessageType type = options.kind == MessageDialogOptions::Kind::error     ? GTK_MESSAGE_ERROR
                                : options.kind == MessageDialogOptions::Kind::warning ? GTK_MESSAGE_WARNING
                                                                                      : GTK_MESSAGE_INFO;
    const GtkButtonsType buttons =
        options.buttons == MessageDialogOptions::Buttons::yes_no      ? GTK_BUTTONS_YES_NO
        : options.buttons == MessageDialogOptions::Buttons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                                                                      : GTK_BUTTONS_OK;
    // The message is passed as an argument to "%s", so a percent sign in it is shown and not read
    // as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(entry->window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        buttons, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    answer_once_on_response<MessageDialogAnswer>(
        dialog, std::move(answer), [](gpointer self, int response, MessageDialogAnswer& respond) {
          // OK and Yes count as true. No, Cancel and closing the dialog by its frame come with
          // other response codes and count as false.
          respond(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
          gtk_widget_destroy(GTK_WIDGET(self));
        });
    // Returns with the dialog still open; the loop goes on and the answer comes by the signal.
    gtk_widget_show(dialog);
  };
  // Before the loop runs or after it has ended, the answer is given right here on the calling
  // thread.
  if (!impl_->running()) return answer(failure(std::string(not_running)));
  impl_->run_or_post(std::move(show));
}

void GtkShell::show_open_dialog(const Window& parent, const OpenDialogOptions& options,
                                OpenDialogAnswer answer) {
  auto show = [impl = impl_.get(), parent, options, answer]() mutable {
    auto entry = impl->find_window(parent.label);
    if (!entry) return answer(failure(not_found(parent.label)));
    // A native chooser is no widget: it is not in the widget tree, and this reference keeps it
    // until the response handler gives it back with g_object_unref.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.c_str(), GTK_WINDOW(entry->window),
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    if (options.default_path) {
      const std::filesystem::path start(*options.default_path);
      std::error_code ignored;
      // An existing folder is opened. Anything else, also a path that cannot be examined, is taken
      // for a file and passed on to be selected.
      if (std::filesystem::is_directory(start, ignored)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
      } else {
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), start.c_str());
      }
    }
    for (const auto& filter : options.filters) {
      GtkFileFilter* file_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(file_filter, filter.name.c_str());
      // The extensions come without a dot: "png" becomes the pattern "*.png".
      for (const auto& extension : filter.extensions)
        gtk_file_filter_add_pattern(file_filter, ("*." + extension).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), file_filter);
    }
    answer_once_on_response<OpenDialogAnswer>(
        chooser, std::move(answer), [](gpointer self, int response, OpenDialogAnswer& respond) {
          std::vector<std::string> chosen;
          // When the dialog is cancelled the list stays empty and is still given as the answer, so
          // an empty list means that nothing was chosen, not that there was an error.
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
            for (GSList* file = files; file != nullptr; file = file->next) {
              chosen.emplace_back(static_cast<char*>(file->data));
            }
            // The list and the names in it belong to the caller, so both are freed once the names
            // have been copied.
            g_slist_free_full(files, g_free);
          }
          respond(std::move(chosen));
          g_object_unref(self);
        });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  };
  if (!impl_->running()) return answer(failure(std::string(not_running)));
  impl_->run_or_post(std::move(show));
}

Result<void> GtkShell::restart_app() {
  if (!impl_->running()) return failure(std::string(not_running));
  // Tested now so that the caller learns of it while the application is still running; relaunch
  // could report it only after everything has been closed.
  if (!impl_->own_executable)
    return failure("cannot restart the application: " + impl_->own_executable.error());
  // Set before the quit is asked for, because the run reads it as soon as the loop has ended.
  impl_->restart_requested = true;
  exit_app(0);
  return {};
}

void GtkShell::websocket_connect(const std::string& url, WebSocketListener on_message,
                                 WebSocketConnected on_connected) {
  if (impl_->queue->on_main_thread()) {
    return impl_->websockets.connect(url, std::move(on_message), std::move(on_connected));
  }
  // The connected callback is needed in three places: the queued work, the work's dropped form and
  // the refusal below. One shared copy serves them all.
  auto answer = std::make_shared<WebSocketConnected>(std::move(on_connected));
  const bool posted =
      impl_->queue->post({[impl = impl_.get(), url, on_message = std::move(on_message), answer]() mutable {
                            impl->websockets.connect(url, std::move(on_message), std::move(*answer));
                          },
                          [answer] { (*answer)(failure("the application has ended")); }});
  if (!posted) (*answer)(failure(std::string(not_running)));
}

Result<void> GtkShell::websocket_send(std::uint64_t connection, const WebSocketMessage& message) {
  // Waits for the main thread, which is why the message can be captured by reference and the
  // client's own result returned.
  return impl_->call_on_main<void>(
      [&]() -> Result<void> { return impl_->websockets.send(connection, message); });
}

void GtkShell::websocket_close(std::uint64_t connection) {
  // Does not wait and reports nothing; from another thread the connection may still be open when
  // this returns.
  impl_->run_or_post([impl = impl_.get(), connection] { impl->websockets.close(connection); });
}

GtkWindow* GtkShell::native_window(const std::string& label) {
  auto entry = impl_->find_window(label);
  // Null for an unknown label and for a window that has been released. The pointer is not owned by
  // the caller and is good until the window closes, so it is for use on the main thread.
  return entry && entry->window != nullptr ? GTK_WINDOW(entry->window) : nullptr;
}

WebKitWebView* GtkShell::native_web_view(const std::string& label) {
  auto entry = impl_->find_window(label);
  return entry ? entry->view : nullptr;
}

AppIndicator* GtkShell::native_tray(const std::string& id) {
  auto entry = impl_->find_tray(id);
  // Null for an unknown id, and also for a tray whose indicator the main thread has not built yet.
  return entry ? entry->indicator : nullptr;
}

}  // namespace kestrune::shell
