// The tray icon, its menu, and the thread that keeps re-applying its picture while agents run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include "common/result.h"
#include "host/agents_active_flag.h"
#include "shell/window_shell.h"

namespace kestrune::host {

inline constexpr const char* tray_icon_id = "main";
inline constexpr std::chrono::milliseconds tray_activity_period{600};
inline constexpr std::chrono::milliseconds pending_open_mission_delay{800};

shell::Menu build_tray_menu();

// Makes the tray icon and its menu, the activity flag and the activity thread, and registers the flag.
// The stop token ends the activity thread; the host never sets it.
Result<void> set_up_tray(shell::WindowShell& shell, const shell::RgbaImage& picture,
                         std::stop_token stop = {});

using Sleep = std::function<void(std::chrono::milliseconds)>;

void tray_menu_event_handler(shell::WindowShell& shell, const std::string& id, Sleep sleep = {});

// One turn of the activity thread: re-applies the picture while agents run, and once more after they
// stop when an odd number of pictures was applied. Gives the new phase.
bool tray_activity_step(shell::WindowShell& shell, const AgentsActiveFlag& flag,
                        const shell::RgbaImage& picture, bool phase);

// Storage key first, the page event 800 ms later, so a page that loads meanwhile still finds the key.
void pending_open_mission(shell::WindowShell& shell, const shell::Window& main_window, const Sleep& sleep);

}  // namespace kestrune::host
