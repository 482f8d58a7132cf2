/*
 * Puts an icon with a menu into the system tray and turns menu choices into actions on the window
 * named "main". set_up_tray creates the icon first, then starts a thread that calls
 * tray_activity_step about every 600 ms, and finally hands the shared activity flag to the shell.
 * Menu choices come back as ids through tray_menu_event_handler, which quits, runs a page script
 * at once, or starts a short-lived thread for the delayed mission script.
 */
#include "host/tray.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/host_log.h"
#include "host/page_scripts.h"

namespace kestrune::host {
namespace {

void real_sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

shell::MenuItem tray_item(std::string id, std::string label) {
  return {.kind = shell::MenuItem::Kind::action, .id = std::move(id), .label = std::move(label)};
}

// Starts a detached thread; a thread that cannot be started is logged and the work dropped.
template <typename Work>
void start_thread(Work work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& error) {
    write_host_log_line(std::string("failed to spawn thread: ") + error.what());
  }
}

}  // namespace

// The ids are the contract with tray_menu_event_handler: an id changed here but not there makes
// its menu item do nothing.
shell::Menu build_tray_menu() {
  const shell::MenuItem separator{.kind = shell::MenuItem::Kind::separator};
  return shell::Menu{{tray_item("tray_new_mission", "New Mission"), tray_item("tray_new_goal", "New Goal"),
                      separator, tray_item("tray_dashboard", "Dashboard"), tray_item("tray_floor", "Floor"),
                      tray_item("tray_settings", "Settings"), separator,
                      tray_item("tray_quit", "Quit Kestrune")}};
}

Result<void> set_up_tray(shell::WindowShell& shell, const shell::RgbaImage& picture, std::stop_token stop) {
  shell::TrayOptions options{.id = tray_icon_id,
                             .icon = picture,
                             .tooltip = "Kestrune",
                             .menu = build_tray_menu(),
                             .show_menu_on_left_click = true};
  // Nothing has been started or registered yet, so a failure here leaves no thread or flag behind.
  if (auto made = shell.create_tray(
          options, [](shell::WindowShell& s, const std::string& id) { tray_menu_event_handler(s, id); });
      !made) {
    return failure(made.error());
  }
  // Shared between the activity thread and the shell's managed state, so the thread's copy keeps
  // the flag alive while it loops.
  auto flag = std::make_shared<AgentsActiveFlag>();
  // A thread of its own for the life of the program, so it never holds a worker of the task pool.
  shell.spawn_thread([&shell, flag, picture, stop](std::stop_token ending) {
    std::mutex mutex;
    std::condition_variable_any woken;
    bool phase = false;
    while (!stop.stop_requested()) {
      std::unique_lock lock(mutex);
      // Nothing notifies this condition and its predicate stays false, so the wait lasts a full
      // period unless "ending" is requested. A request on "stop" does not wake it and is seen at
      // the loop's head.
      woken.wait_for(lock, ending, tray_activity_period, [] { return false; });
      // A wake by the stop request must not lead to one more call on the shell.
      if (ending.stop_requested()) return;
      phase = tray_activity_step(shell, *flag, picture, phase);
    }
  });
  shell.manage_state(flag);
  return {};
}

void tray_menu_event_handler(shell::WindowShell& shell, const std::string& id, Sleep sleep) {
  // Quit works even when window main has gone.
  if (id == "tray_quit") return shell.exit_app(0);
  const auto main_window = shell.get_window("main");
  if (!main_window) return;

  std::optional<std::string> script;
  if (id == "tray_new_goal") script = shortcut_key_script("n");
  if (id == "tray_dashboard") script = page_event_script("kestrune:navigate", "dashboard");
  if (id == "tray_floor") script = page_event_script("kestrune:navigate", "floor");
  if (id == "tray_settings") script = page_event_script("kestrune:navigate", "settings");
  // Of the known ids, "tray_new_mission" alone has no script at this point. An unknown id leaves
  // here, before the window is shown.
  if (!script && id != "tray_new_mission") return;

  (void)shell.show_window(*main_window);
  (void)shell.focus_window(*main_window);
  if (script) {
    (void)shell.eval_script(*main_window, *script);
    return;
  }
  // The 800 ms pause would hold up the menu callback, so it runs on its own thread. The window and
  // the sleep are copied because the thread outlives this call; the shell is held by reference and
  // must outlive the thread.
  start_thread([&shell, window = *main_window, sleep = sleep ? sleep : Sleep(real_sleep)] {
    pending_open_mission(shell, window, sleep);
  });
}

void pending_open_mission(shell::WindowShell& shell, const shell::Window& main_window, const Sleep& sleep) {
  (void)shell.eval_script(main_window, set_pending_open_mission_script());
  // Calls the function unchecked, so an empty Sleep must be replaced beforehand, as
  // tray_menu_event_handler does.
  sleep(pending_open_mission_delay);
  (void)shell.eval_script(main_window, open_pending_mission_script());
}

bool tray_activity_step(shell::WindowShell& shell, const AgentsActiveFlag& flag,
                        const shell::RgbaImage& picture, bool phase) {
  if (flag.active.load(std::memory_order_relaxed)) {
    // Without an icon nothing is applied, so the phase stays as it was.
    if (!shell.get_tray(tray_icon_id)) return phase;
    (void)shell.tray_set_icon(tray_icon_id, picture);
    return !phase;
  }
  // Three applied pictures take the phase false, true, false, true, so one more follows when the
  // agents stop. After two it is false and nothing is applied.
  if (phase && shell.get_tray(tray_icon_id)) (void)shell.tray_set_icon(tray_icon_id, picture);
  return false;
}

}  // namespace kestrune::host
