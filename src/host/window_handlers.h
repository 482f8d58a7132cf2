// How the application's windows behave as a whole: first page to the sidecar, closes hide, a second
// launch brings main back.
#pragma once

#include <chrono>
#include <string_view>

#include "shell/window_shell.h"

namespace kestrune::host {

// Lets the user drag the window by the page's drag regions; installs itself once per page.
std::string_view drag_region_script();

// How long a page of the asset scheme waits for the sidecar to listen before it is sent there.
inline constexpr int redirect_wait_tries = 150;
inline constexpr std::chrono::milliseconds redirect_wait_pause{100};

void page_load_handler(shell::WindowShell& shell, const shell::PageLoad& load);
void window_close_handler(shell::WindowShell& shell, const shell::WindowEvent& event,
                          shell::CloseRequest& request);
void second_instance_handler(shell::WindowShell& shell, const std::vector<std::string>& args,
                             const std::string& cwd);

}  // namespace kestrune::host
