// The commands that open the application's own extra windows: the sign-in window and the
// always-on-top learning window. Both are known by their label only.
#pragma once

#include "common/result.h"
#include "shell/window_shell.h"

namespace kestrune::host {

inline constexpr double auth_window_width = 480;
inline constexpr double auth_window_height = 700;

// Where the sign-in window goes, in logical pixels: centred over main, or (200, 100) without it.
struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};
LogicalPoint auth_window_position(shell::WindowShell& shell);

// The address the learning window loads: the page's address with panel=learning added.
std::string learning_window_url(const std::string& sidecar_url);

// Installed in main by open_auth_window: closes the sign-in window once sign-in has completed.
std::string auth_popup_close_script();

Result<shell::CommandValue> open_auth_window(shell::WindowShell& shell, const shell::Invocation& call);
Result<shell::CommandValue> open_learning_window(shell::WindowShell& shell, const shell::Invocation& call);
Result<shell::CommandValue> close_learning_window(shell::WindowShell& shell, const shell::Invocation& call);

}  // namespace kestrune::host
