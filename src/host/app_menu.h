// The application menu and what its items tell the page.
#pragma once

#include "common/result.h"
#include "shell/window_shell.h"

namespace kestrune::host {

Result<shell::Menu> build_app_menu(shell::WindowShell& shell);

// The script an item fires into window main; nothing for items without an action.
std::optional<std::string> menu_item_script(std::string_view id);

void menu_event_handler(shell::WindowShell& shell, const std::string& id);

}  // namespace kestrune::host
