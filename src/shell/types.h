// Values that pass between the host and the window shell.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace kestrune::shell {

// Windows are known by label only and looked up afresh each time; a handle holds nothing else.
struct Window {
  std::string label;
};

struct WindowOptions {
  std::string label;
  std::string url;  // an application path ("index.html") or an outside http(s) URL
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool resizable = true;
  bool center = false;
  // The outer top-left corner in logical pixels; the system places the window when absent.
  std::optional<double> x;
  std::optional<double> y;
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  std::string title_bar_style = "visible";
  // Scripts run in every page of the window before the page's own scripts.
  std::vector<std::string> initialization_scripts;
};

// A window's outer geometry as the system reports it, in physical pixels.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct RgbaImage {
  const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes, referred to in place
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct MenuItem {
  enum class Kind {
    action,
    separator,
    submenu,
    quit,
    about,
    hide,
    hide_others,
    show_all,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    close_window,
    fullscreen
  };
  Kind kind = Kind::action;
  std::string id;
  std::string label;
  std::string accelerator;  // e.g. "CmdOrCtrl+N"; empty for none
  // The page's own key listener handles the accelerator: the menu shows it but leaves the key to the
  // page, so one press acts once.
  bool accelerator_handled_by_page = false;
  bool enabled = true;
  std::vector<MenuItem> children;  // for submenus
};

struct Menu {
  std::vector<MenuItem> items;
};

struct TrayOptions {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  Menu menu;
  bool show_menu_on_left_click = true;
};

// A page's call of a command through the bridge. The origin comes from the web view, never from the page.
struct Invocation {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  std::string origin;
};

// A command's result; records keep the member order they were written in.
using CommandValue = nlohmann::ordered_json;

// Completes a page's call once: a JSON result, or a rejection with a plain error text.
using Responder = std::function<void(Result<CommandValue>)>;

struct PageLoad {
  enum class Phase { started, finished };
  Window window;
  std::string url;
  Phase phase = Phase::started;
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, unfocused };
  Window window;
  Kind kind = Kind::close_requested;
};

// A close request that the window-event handler may refuse (the window then stays open).
class CloseRequest {
 public:
  void refuse() { refused_ = true; }
  bool refused() const { return refused_; }

 private:
  bool refused_ = false;
};

// The shell's own facilities, registered in the order start-up gives them.
enum class Facility { opener, dialog, process, updater, websocket, deep_link, single_instance };

}  // namespace kestrune::shell
