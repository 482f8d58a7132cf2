/*
 * Decides what a page's call through the bridge may do and carries it out. A call enters at
 * dispatch_page_call, is checked against the capability table where that applies, and goes either
 * to the host's registered handler or to run_facility_command, which turns the JSON arguments into
 * typed options and answers through the responder, at once or from a callback. PageAccess is the
 * shared snapshot behind these checks, so adopt_page_access has to run before facility calls can
 * succeed. Sockets are tied to a window label and a document number, which page_replaced advances.
 * The rest keeps start-up registrations, event listeners, threads and sidecars, and ends them in a
 * fixed order.
 */
#include "shell/window_shell.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cmath>
#include <condition_variable>
#include <regex>

#include "platform/executable_path.h"
#include "shell/page_contract.h"

namespace kestrune::shell {

// What the shell needs of the application context to answer pages' facility calls.
struct PageAccess {
  manifest::CapabilityTable capabilities;
  std::string app_name;
  std::string app_version;
  std::string app_identifier;
  // Kept beside the compiled pattern because the refusal text of opener:open quotes it, even when
  // it did not compile.
  std::string open_pattern_text;
  // Unset when the setting is missing, is not a string or is a malformed expression; opener:open
  // refuses each address in these cases.
  std::optional<std::regex> open_pattern;  // what opening with the system accepts
  // Stays empty when the configuration turns the page API injection off.
  std::vector<std::string> page_scripts;
};

namespace {

using nlohmann::json;

// Reads a facility command's named arguments, with failure texts in the manner of the host's commands.
class FacilityArguments {
 public:
  explicit FacilityArguments(const Invocation& call) : call_(call) {}

  Result<std::string> text(const std::string& key) const {
    const json* value = find(key);
    if (value == nullptr)
      return failure(invalid(key, "command " + call_.command + " missing required key " + key));
    if (!value->is_string()) return failure(invalid(key, "expected a string"));
    return value->get<std::string>();
  }

  Result<std::optional<std::string>> optional_text(const std::string& key) const {
    // Only a missing or null value counts as absent. A value of the wrong type still fails in
    // text(), so a page's mistake is reported and not silently replaced by a default.
    if (find(key) == nullptr) return std::nullopt;
    return text(key);
  }

  // Without a fallback the flag is required: window:set_fullscreen calls it that way, while the
  // dialog options pass false.
  Result<bool> flag(const std::string& key, std::optional<bool> fallback = std::nullopt) const {
    const json* value = find(key);
    if (value == nullptr && fallback) return *fallback;
    if (value == nullptr)
      return failure(invalid(key, "command " + call_.command + " missing required key " + key));
    if (!value->is_boolean()) return failure(invalid(key, "expected a boolean"));
    return value->get<bool>();
  }

  Result<std::optional<double>> optional_size(const std::string& key) const {
    const json* value = find(key);
    if (value == nullptr) return std::nullopt;
    // Written as a negated "greater than zero" so that NaN, which compares false with everything,
    // is refused along with zero and negative numbers.
    if (!value->is_number() || !(value->get<double>() > 0) || !std::isfinite(value->get<double>())) {
      return failure(invalid(key, "expected a positive number"));
    }
    return value->get<double>();
  }

  Result<std::int64_t> integer(const std::string& key, std::int64_t low, std::int64_t high,
                               std::optional<std::int64_t> fallback = std::nullopt) const {
    const json* value = find(key);
    if (value == nullptr && fallback) return *fallback;
    if (value == nullptr)
      return failure(invalid(key, "command " + call_.command + " missing required key " + key));
    // A fraction such as 5.0 is refused because JSON stores it as a float. The separate unsigned
    // test is for values above INT64_MAX, which turn negative when read as signed:
    // 18446744073709551615 reads as -1, which lies within INT32_MIN to INT32_MAX and would pass as
    // an exit code. The cast of `high` relies on it not being negative.
    if (!value->is_number_integer() || value->get<std::int64_t>() < low ||
        value->get<std::int64_t>() > high ||
        (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(high))) {
      return failure(
          invalid(key, "expected an integer from " + std::to_string(low) + " to " + std::to_string(high)));
    }
    return value->get<std::int64_t>();
  }

  // Missing and null both mean "not given".
  const json* find(const std::string& key) const {
    // Arguments that are not an object count as having no keys, so required ones fail with the
    // usual text and optional ones take their defaults. The pointer returned below points into the
    // call's own JSON and is good only while the invocation lives.
    if (!call_.args.is_object()) return nullptr;
    const auto found = call_.args.find(key);
    if (found == call_.args.end() || found->is_null()) return nullptr;
    return &*found;
  }

  std::string invalid(const std::string& key, const std::string& reason) const {
    return "invalid args `" + key + "` for command `" + call_.command + "`: " + reason;
  }

 private:
  // A reference, so this reader must not outlive the invocation. Callbacks that may run later
  // capture copies of what they need and never the reader.
  const Invocation& call_;
};

std::string not_implemented(const std::string& command) {
  return "Command " + command + " is not implemented by this window shell";
}

// The facilities that start-up registers; the others (app, window, webview, ...) are always there.
std::optional<Facility> registered_facility(std::string_view facility) {
  // A name that yields nothing here skips the registration test in run_facility_command. It then
  // either matches one of the commands there or ends as not implemented.
  if (facility == "opener") return Facility::opener;
  if (facility == "dialog") return Facility::dialog;
  if (facility == "process") return Facility::process;
  if (facility == "updater") return Facility::updater;
  if (facility == "websocket") return Facility::websocket;
  if (facility == "deep_link") return Facility::deep_link;
  return std::nullopt;
}

json websocket_message_json(const WebSocketMessage& message) {
  // Indexed by the numeric value of the kind, so the order of the names has to follow the order of
  // the enumerators.
  static constexpr const char* names[] = {"text", "binary", "ping", "pong", "close"};
  json out = {{"type", names[static_cast<int>(message.kind)]}};
  if (message.kind == WebSocketMessage::Kind::text || message.kind == WebSocketMessage::Kind::close) {
    out["data"] = message.data;
  } else {
    json bytes = json::array();
    // The cast to unsigned keeps bytes in 0 to 255: where char is signed, the byte 0xFF would
    // otherwise reach the page as -1.
    for (const char c : message.data) bytes.push_back(static_cast<unsigned char>(c));
    out["data"] = std::move(bytes);
  }
  return out;
}

Result<WebSocketMessage> websocket_message_from(const FacilityArguments& arguments) {
  const json* message = arguments.find("message");
  // The tests run from left to right, each making the next one valid: `contains` comes before the
  // lookup because indexing a const JSON object with an absent key is undefined.
  if (message == nullptr || !message->is_object() || !message->contains("type") ||
      !(*message)["type"].is_string()) {
    return failure(arguments.invalid("message", "expected an object with a `type`"));
  }
  const std::string type = (*message)["type"].get<std::string>();
  // A missing `data` becomes null here, so the branches below treat "absent" and "null" alike.
  const json data = message->value("data", json());
  WebSocketMessage out;
  if (type == "text" || type == "close") {
    out.kind = type == "text" ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::close;
    if (data.is_string()) {
      out.data = data.get<std::string>();
    } else if (type == "text" || !data.is_null()) {
      return failure(arguments.invalid("message", "expected `data` to be a string"));
    }
    return out;
  }
  if (type == "binary")
    out.kind = WebSocketMessage::Kind::binary;
  else if (type == "ping")
    out.kind = WebSocketMessage::Kind::ping;
  else if (type == "pong")
    out.kind = WebSocketMessage::Kind::pong;
  else
    return failure(arguments.invalid("message", "unknown message type " + type));
  // Ping and pong may omit their payload. A binary message may not: it goes on to the list test
  // and fails there, so an empty one has to be sent as an empty list.
  if (data.is_null() && out.kind != WebSocketMessage::Kind::binary) return out;
  if (!data.is_array()) return failure(arguments.invalid("message", "expected `data` to be a list of bytes"));
  for (const json& byte : data) {
    // No unsigned test is needed here as in integer(): a value above INT64_MAX reads as negative
    // and fails the lower bound.
    if (!byte.is_number_integer() || byte.get<std::int64_t>() < 0 || byte.get<std::int64_t>() > 255) {
      return failure(arguments.invalid("message", "expected `data` to be a list of bytes"));
    }
    out.data.push_back(static_cast<char>(byte.get<std::int64_t>()));
  }
  return out;
}

Result<OpenDialogOptions> open_dialog_options_from(const FacilityArguments& arguments) {
  // Each argument is checked before the next is read, so the page hears of the first bad one only.
  // Absent ones leave an empty title, both flags false and no default path.
  OpenDialogOptions options;
  auto title = arguments.optional_text("title");
  if (!title) return failure(title.error());
  options.title = title->value_or("");
  auto directory = arguments.flag("directory", false);
  if (!directory) return failure(directory.error());
  options.directory = *directory;
  auto multiple = arguments.flag("multiple", false);
  if (!multiple) return failure(multiple.error());
  options.multiple = *multiple;
  auto default_path = arguments.optional_text("defaultPath");
  if (!default_path) return failure(default_path.error());
  options.default_path = *default_path;
  if (const json* filters = arguments.find("filters")) {
    const auto bad = [&] {
      return failure(arguments.invalid("filters", "expected a list of {name, extensions} objects"));
    };
    if (!filters->is_array()) return bad();
    for (const json& filter : *filters) {
      // Both keys are tested with `contains` before they are indexed, since the filter is const
      // and a lookup of an absent key would be undefined. One bad entry fails the whole call; no
      // filter is dropped quietly.
      if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string() ||
          !filter.contains("extensions") || !filter["extensions"].is_array()) {
        return bad();
      }
      FileFilter parsed{filter["name"].get<std::string>(), {}};
      for (const json& extension : filter["extensions"]) {
        if (!extension.is_string()) return bad();
        parsed.extensions.push_back(extension.get<std::string>());
      }
      options.filters.push_back(std::move(parsed));
    }
  }
  return options;
}

Result<MessageDialogOptions> message_dialog_options_from(const FacilityArguments& arguments) {
  MessageDialogOptions options;
  auto message = arguments.text("message");
  if (!message) return failure(message.error());
  options.message = std::move(*message);
  auto title = arguments.optional_text("title");
  if (!title) return failure(title.error());
  options.title = title->value_or("");
  auto kind = arguments.optional_text("kind");
  if (!kind) return failure(kind.error());
  // An empty optional compares unequal to each literal, so a missing kind falls through to the
  // last test, where the check for a value guards the dereference. Both a missing kind and "info"
  // keep the default of the options; an unknown word is an error.
  if (*kind == "warning")
    options.kind = MessageDialogOptions::Kind::warning;
  else if (*kind == "error")
    options.kind = MessageDialogOptions::Kind::error;
  else if (*kind && **kind != "info")
    return failure(arguments.invalid("kind", "expected info, warning or error"));
  auto buttons = arguments.optional_text("buttons");
  if (!buttons) return failure(buttons.error());
  // Follows the same scheme as the kind: missing and "ok" keep the default.
  if (*buttons == "ok_cancel")
    options.buttons = MessageDialogOptions::Buttons::ok_cancel;
  else if (*buttons == "yes_no")
    options.buttons = MessageDialogOptions::Buttons::yes_no;
  else if (*buttons && **buttons != "ok")
    return failure(arguments.invalid("buttons", "expected ok, ok_cancel or yes_no"));
  return options;
}

// A page may open windows, but none under a label that the capability table grants anything to:
// such a window would gain more than the page that made it.
bool label_is_granted(const manifest::CapabilityTable& table, std::string_view label) {
  // Looks at the label patterns of all grants, whatever the command. One grant for "main" is
  // enough to keep a page from opening a window labelled "main", even if the grant concerns a
  // harmless command.
  for (const auto& [command, grants] : table.grants_by_command) {
    for (const auto& grant : grants) {
      for (const auto& pattern : grant.window_labels) {
        if (manifest::glob_matches(pattern, label)) return true;
      }
    }
  }
  return false;
}

bool is_plain_label(std::string_view label) {
  return !label.empty() && std::ranges::all_of(label, [](char c) {
    // Compared by ASCII range and not with the locale's character classes, so the answer is the
    // same on each system. Pattern characters such as "*" and any accented letter are refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Result<WindowOptions> new_window_options_from(const FacilityArguments& arguments, const PageAccess& access) {
  auto label = arguments.text("label");
  if (!label) return failure(label.error());
  if (!is_plain_label(*label)) {
    return failure(arguments.invalid("label", "expected letters, digits, \"-\" and \"_\""));
  }
  // Tested against the table on each call, after the label's form is known to be plain, so the
  // grants are matched only with a simple name.
  if (label_is_granted(access.capabilities, *label))
    return failure("a page cannot open a window labelled " + *label);
  auto url = arguments.text("url");
  if (!url) return failure(url.error());
  // The scheme is matched in lower case only. Application paths such as "index.html", which
  // WindowOptions otherwise allows, are refused, so a page cannot open one of the shell's own
  // pages this way.
  if (!url->starts_with("http://") && !url->starts_with("https://")) {
    return failure(arguments.invalid("url", "a new window opens only http and https addresses"));
  }
  // Only the label, address, title and size come from the page. The remaining options,
  // initialization scripts among them, keep their defaults and cannot be set through this command.
  WindowOptions options;
  options.label = std::move(*label);
  options.url = std::move(*url);
  auto title = arguments.optional_text("title");
  if (!title) return failure(title.error());
  options.title = title->value_or("");
  auto width = arguments.optional_size("width");
  if (!width) return failure(width.error());
  auto height = arguments.optional_size("height");
  if (!height) return failure(height.error());
  // An absent size keeps the default of the options: a call giving only a width of 1000 opens a
  // window of 1000 by 600.
  options.width = width->value_or(options.width);
  options.height = height->value_or(options.height);
  return options;
}

}  // namespace

WindowOptions window_options_from(const manifest::WindowSettings& settings) {
  // Position, the minimize and maximize switches, always-on-top and the initialization scripts are
  // not taken from the settings; they keep the defaults of WindowOptions unless the caller fills
  // them in.
  WindowOptions options;
  options.label = settings.label;
  options.url = settings.url;
  options.title = settings.title;
  options.width = settings.width;
  options.height = settings.height;
  options.min_width = settings.min_width;
  options.min_height = settings.min_height;
  options.visible = settings.visible;
  options.focus = settings.focus;
  options.decorations = settings.decorations;
  options.resizable = settings.resizable;
  options.center = settings.center;
  options.title_bar_style = settings.title_bar_style;
  return options;
}

Registrations& Registrations::invoke_handler(InvokeHandler handler) {
  // A second registration replaces the handler but still adds an entry to the order, so the order
  // may name the same kind twice.
  invoke = std::move(handler);
  order_.push_back(Kind::invoke_handler);
  return *this;
}

Registrations& Registrations::facility(Facility facility) {
  facilities_.push_back(facility);
  order_.push_back(Kind::facility);
  return *this;
}

Registrations& Registrations::single_instance(SecondInstanceHandler handler) {
  second_instance = std::move(handler);
  // Goes through facility() so that it appears in both the facility list and the order, like one
  // registered directly.
  return facility(Facility::single_instance);
}

Registrations& Registrations::menu(MenuBuilder builder, MenuEventHandler handler) {
  menu_builder = std::move(builder);
  menu_event = std::move(handler);
  // The builder and its event handler are registered together and take a single place in the
  // order.
  order_.push_back(Kind::menu);
  return *this;
}

Registrations& Registrations::page_load_handler(PageLoadHandler handler) {
  page_load = std::move(handler);
  order_.push_back(Kind::page_load_handler);
  return *this;
}

Registrations& Registrations::setup_hook(SetupHook hook) {
  setup = std::move(hook);
  order_.push_back(Kind::setup_hook);
  return *this;
}

Registrations& Registrations::window_event_handler(WindowEventHandler handler) {
  window_event = std::move(handler);
  order_.push_back(Kind::window_event_handler);
  return *this;
}

// Eight workers: enough that the supervisor's blocking pauses never starve the page's commands.
WindowShell::WindowShell() : runtime_(std::make_unique<boost::asio::thread_pool>(8)) {}

// The threads and workers use this object, and destroying a std::thread that is still joinable
// terminates the program, so all of them are joined before the members go.
WindowShell::~WindowShell() { stop_runtime(); }

void WindowShell::end_application_work() {
  // The stop comes first: it refuses new threads and wakes those in wait_for. Ending the sidecars
  // next can take up to twice the grace. A repeated call finds nothing left to do, which
  // stop_runtime relies on.
  ending_.request_stop();
  sidecars_.end_all(sidecar_end_grace);
  std::vector<std::thread> ending;
  {
    std::lock_guard lock(threads_mutex_);
    // Moved out under the lock and joined without it: a thread that calls spawn_thread while it
    // ends needs this mutex and would otherwise never finish. This must not run on one of these
    // threads, since a thread cannot join itself.
    ending.swap(threads_);
  }
  for (auto& thread : ending) thread.join();
}

void WindowShell::stop_runtime() {
  // Application threads end while the runtime still works, because stopping the pool drops tasks
  // that have not begun, and a thread waiting for the result of such a task would never return.
  end_application_work();
  runtime_->stop();
  runtime_->join();
}

void WindowShell::spawn_thread(std::function<void(std::stop_token)> work) {
  std::lock_guard lock(threads_mutex_);
  // Tested under the mutex that guards the list. A thread is therefore either added before
  // end_application_work takes the list, and joined there, or refused.
  if (ending_.stop_requested()) return;
  // The work has to watch the token it is given, since end_application_work waits for it without a
  // time limit.
  threads_.emplace_back([work = std::move(work), ending = ending_.get_token()] { work(ending); });
}

void WindowShell::set_sidecar_origin(std::string origin) {
  std::lock_guard lock(sidecar_origin_mutex_);
  sidecar_origin_ = std::move(origin);
}

std::string WindowShell::sidecar_origin() const {
  std::lock_guard lock(sidecar_origin_mutex_);
  // Returned by value, so the caller holds a copy that a later set_sidecar_origin cannot change
  // under it.
  return sidecar_origin_;
}

void WindowShell::listen_event(const std::string& name, EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.emplace(name, std::move(listener));
}

void WindowShell::emit_event(const std::string& name, const std::string& payload) {
  // The listeners are copied and then called without the lock, so one of them may itself register
  // a listener or emit an event. A listener added during the round is first reached by the next
  // event. They run one after another on the emitting thread.
  std::vector<EventListener> matching;
  {
    std::lock_guard lock(listeners_mutex_);
    const auto [first, last] = listeners_.equal_range(name);
    for (auto it = first; it != last; ++it) matching.push_back(it->second);
  }
  for (const auto& listener : matching) listener(*this, payload);
}

void WindowShell::adopt_page_access(const manifest::ApplicationContext& context) {
  // Built completely before it is published, and not altered afterwards. A call in progress keeps
  // the snapshot it fetched, even if another is adopted meanwhile.
  auto access = std::make_shared<PageAccess>();
  access->capabilities = context.capabilities;
  access->app_name = context.package_info.name;
  access->app_version = context.package_info.version.to_string();
  access->app_identifier = context.config.identifier;
  if (const auto shell_settings = context.config.plugins.find("shell");
      shell_settings != context.config.plugins.end()) {
    const auto open = shell_settings->second.find("open");
    if (open != shell_settings->second.end() && open->is_string()) {
      // Stored before the compilation is tried, so the refusal can still quote a pattern that
      // turns out to be malformed.
      access->open_pattern_text = open->get<std::string>();
      try {
        access->open_pattern.emplace(access->open_pattern_text, std::regex::ECMAScript);
      } catch (const std::regex_error&) {
        // Left empty: opening with the system then refuses every address.
      }
    }
  }
  if (context.config.security.page_api_injection) {
    access->page_scripts.assign(context.page_api_scripts.begin(), context.page_api_scripts.end());
  }
  // Held for the pointer exchange only; copying the table and compiling the pattern happen before
  // it.
  std::lock_guard lock(page_access_mutex_);
  page_access_ = std::move(access);
}

std::shared_ptr<const PageAccess> WindowShell::page_access() const {
  std::lock_guard lock(page_access_mutex_);
  // Null until adopt_page_access has run, so callers have to test it.
  return page_access_;
}

std::vector<std::string> WindowShell::injected_page_scripts() const {
  const auto access = page_access();
  return access ? access->page_scripts : std::vector<std::string>{};
}

void WindowShell::dispatch_page_call(const Registrations& registrations, Invocation& invocation,
                                     Responder respond) {
  // A separator anywhere in the name makes it a facility call, so a host command whose name holds
  // a colon would never reach the host's handler.
  const bool facility_call = invocation.command.find(facility_separator) != std::string::npos;
  const auto access = page_access();
  // Facility calls are always checked; host commands only when the capability table asks for it.
  const bool checked = facility_call || (access && access->capabilities.check_host_commands);
  if (checked) {
    // The origin comes from the web view; only the shell's own asset pages are local.
    const manifest::CallingPage page{invocation.window_label, invocation.window_label,
                                     invocation.origin == host_page_origin, invocation.origin};
    // Missing access refuses the call here, and this is what makes the dereference of `access` in
    // the facility branch below valid.
    if (!access || !access->capabilities.resolve_access(invocation.command, page)) {
      return respond(failure(manifest::access_refusal(invocation.command)));
    }
  }
  if (facility_call) return run_facility_command(registrations, *access, invocation, std::move(respond));
  // The responder is not moved away, because a handler that returns false leaves the answer to the
  // next line. A handler must therefore return false only if it has not responded, or the call
  // would be completed twice.
  if (!registrations.invoke || !registrations.invoke(*this, invocation, respond)) {
    respond(failure("Command " + invocation.command + " not found"));
  }
}

void WindowShell::run_facility_command(const Registrations& registrations, const PageAccess& access,
                                       const Invocation& invocation, Responder respond) {
  namespace command = facility_command;
  const std::string& name = invocation.command;
  // Cuts at the first separator: "window:set_fullscreen" gives "window". The caller has made sure
  // that there is one and has checked the capability, which is not repeated here.
  const std::string_view facility = std::string_view(name).substr(0, name.find(facility_separator));
  // Being granted is not enough: a page may hold a grant for dialog:open and is still refused if
  // start-up did not register the dialog facility.
  if (const auto needed = registered_facility(facility);
      needed && std::ranges::find(registrations.facilities(), *needed) == registrations.facilities().end()) {
    return respond(failure("Command " + name + " is not available: the " + std::string(facility) +
                           " facility is not registered"));
  }
  const FacilityArguments arguments(invocation);
  const Window window{invocation.window_label};
  // Holds the responder by reference, so it serves only answers given before this method returns.
  // The dialog and socket callbacks copy the responder, as they may run later. Success is answered
  // with JSON null.
  const auto done = [&respond](const Result<void>& outcome) {
    respond(outcome ? Result<CommandValue>(CommandValue()) : Result<CommandValue>(failure(outcome.error())));
  };

  if (name == command::app_name) return respond(CommandValue(access.app_name));
  if (name == command::app_version) return respond(CommandValue(access.app_version));
  if (name == command::app_identifier) return respond(CommandValue(access.app_identifier));
  if (name == command::window_start_dragging) return done(start_dragging(window));
  if (name == command::window_set_fullscreen) {
    auto fullscreen = arguments.flag("fullscreen");
    if (!fullscreen) return respond(failure(fullscreen.error()));
    return done(set_fullscreen(window, *fullscreen));
  }
  if (name == command::window_is_fullscreen) {
    auto fullscreen = is_fullscreen(window);
    // Tests whether the shell could answer, not what it answered: a window that is not full screen
    // is a success holding false.
    if (!fullscreen) return respond(failure(fullscreen.error()));
    return respond(CommandValue(fullscreen.value_or(false)));
  }
  if (name == command::webview_create_window) {
    auto options = new_window_options_from(arguments, access);
    if (!options) return respond(failure(options.error()));
    auto opened = open_window(*options);
    return respond(opened ? Result<CommandValue>(CommandValue())
                          : Result<CommandValue>(failure(opened.error())));
  }
  if (name == command::opener_open) {
    auto url = arguments.text("url");
    if (!url) return respond(failure(url.error()));
    if (!access.open_pattern || !std::regex_search(*url, *access.open_pattern)) {
      return respond(failure("Not allowed to open \"" + *url +
                             "\": it does not match the configured pattern " + access.open_pattern_text));
    }
    return done(open_with_system(*url));
  }
  if (name == command::dialog_open) {
    auto options = open_dialog_options_from(arguments);
    if (!options) return respond(failure(options.error()));
    // Copied out because the options are local to this call, while the answer may come after it
    // has returned.
    const bool multiple = options->multiple;
    return show_open_dialog(window, *options, [respond, multiple](Result<std::vector<std::string>> chosen) {
      if (!chosen) return respond(failure(chosen.error()));
      // An empty choice is answered with null in both modes, and has to be caught before front()
      // is used. Otherwise choosing "a" and "b" with `multiple` set gives the list of both, and a
      // single choice gives the bare string "a".
      if (chosen->empty()) return respond(CommandValue());
      respond(multiple ? CommandValue(*chosen) : CommandValue(chosen->front()));
    });
  }
  if (name == command::dialog_message) {
    auto options = message_dialog_options_from(arguments);
    if (!options) return respond(failure(options.error()));
    return show_message_dialog(window, *options, [respond](Result<bool> answer) {
      if (!answer) return respond(failure(answer.error()));
      respond(CommandValue(answer.value_or(false)));
    });
  }
  if (name == command::process_exit) {
    auto code = arguments.integer("code", INT32_MIN, INT32_MAX, 0);
    if (!code) return respond(failure(code.error()));
    // Answered before the exit, since there may be no page left to answer afterwards. A restart is
    // answered after its attempt instead, because it can fail.
    respond(CommandValue());
    return exit_app(static_cast<int>(*code));
  }
  if (name == command::process_restart) return done(restart_app());
  if (name == command::websocket_connect) {
    auto url = arguments.text("url");
    if (!url) return respond(failure(url.error()));
    if (!url->starts_with("ws://") && !url->starts_with("wss://")) {
      return respond(failure(arguments.invalid("url", "expected a ws or wss address")));
    }
    // Messages go to the page of the window that connected, as data inside a call of the page API.
    const PageOfWindow page = current_page(invocation.window_label);
    auto on_message = [this, window, page](std::uint64_t connection, const WebSocketMessage& message) {
      // Drops the message if the connection has not been adopted yet or if its page has been
      // replaced; running the script then would deliver it to a page that never asked for it.
      if (!page_owns(connection, page)) return;
      // Non-ASCII characters are written as escapes, so the text stays valid inside a script, and
      // invalid UTF-8 is replaced where dump would otherwise throw. The script itself tests each
      // object first, so a page without the page API ignores the message.
      const std::string data =
          websocket_message_json(message).dump(-1, ' ', true, json::error_handler_t::replace);
      (void)eval_script(window, "window." + std::string(page_api_global) + " && window." +
                                    std::string(page_api_global) + ".websocket && window." +
                                    std::string(page_api_global) + ".websocket.receive(" +
                                    std::to_string(connection) + ", " + data + ");");
    };
    return websocket_connect(*url, std::move(on_message),
                             [this, page, respond](Result<std::uint64_t> connection) {
                               if (!connection) return respond(failure(connection.error()));
                               // Adoption closes the connection instead of recording it when the
                               // page has gone, and the ownership test that follows turns this
                               // into an error for the caller.
                               adopt_connection(*connection, page);
                               if (!page_owns(*connection, page))
                                 return respond(failure("the page that asked for the connection has gone"));
                               respond(CommandValue{{"id", *connection}});
                             });
  }
  if (name == command::websocket_send) {
    auto connection = arguments.integer("id", 0, INT64_MAX);
    if (!connection) return respond(failure(connection.error()));
    auto message = websocket_message_from(arguments);
    if (!message) return respond(failure(message.error()));
    // Checks against the page shown now, so knowing a number is not enough: another window, or a
    // later page in the same window, cannot send on the connection.
    if (!page_owns(static_cast<std::uint64_t>(*connection), current_page(invocation.window_label))) {
      return respond(failure("no WebSocket connection " + std::to_string(*connection) + " of this page"));
    }
    return done(websocket_send(static_cast<std::uint64_t>(*connection), *message));
  }
  // Reached by names that passed the checks but match no command above, such as one of the updater
  // facility.
  respond(failure(not_implemented(name)));
}

void WindowShell::wait_for(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The condition is never true, so only the elapsed time or a stop request ends the wait, and a
  // spurious wake-up does not. With a stop already requested it returns at once. The mutex is
  // local and guards nothing; the wait merely needs one.
  woken.wait_for(lock, stop, duration, [] { return false; });
}

Result<void> WindowShell::start_dragging(const Window&) {
  // This operation and those that follow answer with a plain error, which the facility command
  // passes on to the page.
  return failure("this window shell cannot start window drags");
}

Result<PhysicalPosition> WindowShell::window_outer_position(const Window&) {
  return failure("this window shell cannot tell where a window is");
}

Result<PhysicalSize> WindowShell::window_outer_size(const Window&) {
  return failure("this window shell cannot tell how large a window is");
}

Result<double> WindowShell::window_scale_factor(const Window&) {
  return failure("this window shell cannot tell a window's scale factor");
}

Result<void> WindowShell::set_fullscreen(const Window&, bool) {
  return failure("this window shell cannot make a window full screen");
}

Result<bool> WindowShell::is_fullscreen(const Window&) {
  return failure("this window shell cannot tell whether a window is full screen");
}

void WindowShell::show_open_dialog(const Window&, const OpenDialogOptions&, OpenDialogAnswer answer) {
  // The answer has to be given even though there is no dialog, or the page's call would stay open
  // for good. It comes before this method returns, so callers must not count on a later callback.
  answer(failure("this window shell has no file dialogs"));
}

void WindowShell::show_message_dialog(const Window&, const MessageDialogOptions&,
                                      MessageDialogAnswer answer) {
  answer(failure("this window shell has no message dialogs"));
}

Result<void> WindowShell::restart_app() {
  return failure("this window shell cannot restart the application");
}

void WindowShell::websocket_connect(const std::string&, WebSocketListener, WebSocketConnected on_connected) {
  // Reported through the callback, like a connection that failed, so the page's call is still
  // completed.
  on_connected(failure("this window shell has no WebSocket client"));
}

Result<void> WindowShell::websocket_send(std::uint64_t, const WebSocketMessage&) {
  return failure("this window shell has no WebSocket client");
}

void WindowShell::websocket_close(std::uint64_t) {}

WindowShell::PageOfWindow WindowShell::current_page(const std::string& window_label) {
  std::lock_guard lock(pages_mutex_);
  // A label not seen before starts at document 0 through the map's own insertion, so no window has
  // to be announced first.
  return {window_label, documents_[window_label]};
}

void WindowShell::adopt_connection(std::uint64_t connection, const PageOfWindow& page) {
  bool page_gone = false;
  {
    std::lock_guard lock(pages_mutex_);
    // Comparing and recording happen under one lock, so page_replaced either comes first and is
    // noticed here, or comes later and finds the entry to close. With a page {main, 3} and a
    // replacement in between, the map holds 4, and the connection is closed instead of recorded.
    page_gone = documents_[page.window_label] != page.document;
    if (!page_gone) connection_pages_[connection] = page;
  }
  // Made for a page that has been left meanwhile.
  if (page_gone) websocket_close(connection);
}

bool WindowShell::page_owns(std::uint64_t connection, const PageOfWindow& page) {
  std::lock_guard lock(pages_mutex_);
  const auto found = connection_pages_.find(connection);
  // The connection must be recorded for exactly this label and document, and that document must
  // still be the current one of its window. An unknown connection is owned by nobody.
  return found != connection_pages_.end() && found->second.window_label == page.window_label &&
         found->second.document == page.document && documents_[page.window_label] == page.document;
}

void WindowShell::page_replaced(const std::string& window_label) {
  std::vector<std::uint64_t> closing;
  {
    std::lock_guard lock(pages_mutex_);
    // Advancing the number makes each PageOfWindow taken earlier stale, which also covers
    // connections still being made: they have no entry to erase yet and are turned away in
    // adopt_connection.
    ++documents_[window_label];
    for (auto it = connection_pages_.begin(); it != connection_pages_.end();) {
      if (it->second.window_label == window_label) {
        closing.push_back(it->first);
        // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
        it = connection_pages_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Closed after the lock is released, because a close that led to a message callback would enter
  // page_owns and wait for the same mutex.
  for (const std::uint64_t connection : closing) websocket_close(connection);
}

Result<SidecarCommand> WindowShell::sidecar_command(std::string_view name) {
  // The sidecar is looked for in the folder of the running executable, not on the search path or
  // in the working directory.
  auto folder = platform::executable_folder();
  if (!folder) return failure(folder.error());
  return make_sidecar_command(*folder, name);
}

Result<StartedSidecar> WindowShell::spawn_sidecar(const SidecarCommand& command) {
  // Started through the shared record so that end_application_work can end it; once that has
  // begun, a start fails.
  return sidecars_.start(command);
}

// Runs on one of the pool's workers, with no promised order between tasks. A task posted after
// stop_runtime is not run.
void WindowShell::spawn_task(std::function<void()> task) { boost::asio::post(*runtime_, std::move(task)); }

}  // namespace kestrune::shell
