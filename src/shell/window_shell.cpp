#include "shell/window_shell.h"

#include <boost/asio/post.hpp>

#include "platform/executable_path.h"

namespace kestrune::shell {

WindowOptions window_options_from(const manifest::WindowSettings& settings) {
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
  return facility(Facility::single_instance);
}

Registrations& Registrations::menu(MenuBuilder builder, MenuEventHandler handler) {
  menu_builder = std::move(builder);
  menu_event = std::move(handler);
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

WindowShell::~WindowShell() {
  runtime_->stop();
  runtime_->join();
}

void WindowShell::listen_event(const std::string& name, EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.emplace(name, std::move(listener));
}

void WindowShell::emit_event(const std::string& name, const std::string& payload) {
  std::vector<EventListener> matching;
  {
    std::lock_guard lock(listeners_mutex_);
    const auto [first, last] = listeners_.equal_range(name);
    for (auto it = first; it != last; ++it) matching.push_back(it->second);
  }
  for (const auto& listener : matching) listener(*this, payload);
}

void WindowShell::dispatch_page_call(const Registrations& registrations, const Invocation& invocation,
                                     Responder respond) {
  if (invocation.command.find(':') != std::string::npos) {
    return respond(failure("Command " + invocation.command + " not allowed by ACL"));
  }
  if (!registrations.invoke || !registrations.invoke(*this, invocation, respond)) {
    respond(failure("Command " + invocation.command + " not found"));
  }
}

Result<SidecarCommand> WindowShell::sidecar_command(std::string_view name) {
  auto folder = platform::executable_folder();
  if (!folder) return failure(folder.error());
  return make_sidecar_command(*folder, name);
}

Result<StartedSidecar> WindowShell::spawn_sidecar(const SidecarCommand& command) {
  return start_sidecar_process(command);
}

void WindowShell::spawn_task(std::function<void()> task) { boost::asio::post(*runtime_, std::move(task)); }

}  // namespace kestrune::shell
