/*
 * Builds the application menu as plain data and turns a chosen item's id into a script that runs
 * in window main. The ids tie the two halves together: menu_event_handler acts on an item only if
 * menu_item_script knows its id. Standard items carry a kind and no id, so they have no script
 * here.
 */
#include "host/app_menu.h"

#include "host/page_scripts.h"
#include "kestrune/build_settings.h"

namespace kestrune::host {
namespace {

using Kind = shell::MenuItem::Kind;

// The id must match the text compared in menu_item_script letter for letter.
shell::MenuItem item(std::string id, std::string label, std::string accelerator = "") {
  return {.kind = Kind::action,
          .id = std::move(id),
          .label = std::move(label),
          .accelerator = std::move(accelerator)};
}
// An accelerator the page handles itself: shown in the menu, but the key is left to the page, so one
// press acts once (the page's own listener would otherwise act a second time).
shell::MenuItem page_key_item(std::string id, std::string label, std::string accelerator) {
  auto made = item(std::move(id), std::move(label), std::move(accelerator));
  made.accelerator_handled_by_page = true;
  return made;
}
// The label stays empty unless the caller gives one, as About does.
shell::MenuItem standard(Kind kind, std::string label = "") {
  return {.kind = kind, .label = std::move(label)};
}
shell::MenuItem separator() { return {.kind = Kind::separator}; }
shell::MenuItem submenu(std::string label, std::vector<shell::MenuItem> children) {
  return {.kind = Kind::submenu, .label = std::move(label), .children = std::move(children)};
}

}  // namespace

// Returns the whole tree as a value and attaches nothing to the shell. The id of a view item is
// "view_" followed by the page's own name for the view, which can differ from the label:
// "Observatory" has the id view_ledger and leads to "ledger".
Result<shell::Menu> build_app_menu(shell::WindowShell&) {
  return shell::Menu{{
      submenu("Kestrune", {standard(Kind::about, "About Kestrune"), separator(),
                           item("settings", "Settings...", "CmdOrCtrl+,"), separator(), standard(Kind::hide),
                           standard(Kind::show_all), separator(), standard(Kind::quit)}),
      submenu("File",
              {item("new_goal", "New Goal", "CmdOrCtrl+G"), item("new_mission", "New Mission", "CmdOrCtrl+M"),
               page_key_item("quick_launch", "Quick Launch", "CmdOrCtrl+N"), separator(),
               item("import_session", "Import Session"), item("import_paper", "Import Paper")}),
      submenu("Edit", {standard(Kind::undo), standard(Kind::redo), separator(), standard(Kind::cut),
                       standard(Kind::copy), standard(Kind::paste), standard(Kind::select_all)}),
      submenu("View", {page_key_item("view_dashboard", "Dashboard", "CmdOrCtrl+1"),
                       page_key_item("view_floor", "Floor", "CmdOrCtrl+2"),
                       page_key_item("view_floor3d", "Floor (3D)", "CmdOrCtrl+3"),
                       page_key_item("view_agentflow", "Agentflow", "CmdOrCtrl+4"),
                       page_key_item("view_taskboard", "Task Board", "CmdOrCtrl+5"),
                       page_key_item("view_vault", "Vault", "CmdOrCtrl+6"),
                       page_key_item("view_ledger", "Observatory", "CmdOrCtrl+7"), separator(),
                       page_key_item("command_palette", "Command Palette", "CmdOrCtrl+K"),
                       item("toggle_sidebar", "Toggle Sidebar", "CmdOrCtrl+B")}),
      submenu("Window", {standard(Kind::minimize), item("window_zoom", "Zoom"), separator(),
                         item("window_front", "Bring All to Front")}),
      submenu("Help", {item("help_docs", "Documentation"), item("help_changelog", "Release Notes"),
                       separator(), item("help_support", "Report an Issue", "CmdOrCtrl+Shift+.")}),
  }};
}

std::optional<std::string> menu_item_script(std::string_view id) {
  // Changes of view share one event and differ only in the name sent with it, so settings,
  // sessions and the listed views all pass through here.
  const auto navigate = [](std::string_view view) { return page_event_script("kestrune:navigate", view); };
  const std::string website(build_settings::website_origin);
  if (id == "settings") return navigate("settings");
  // The page opens its New Goal dialog on the "n" key; "g" would do nothing there.
  if (id == "new_goal" || id == "quick_launch") return shortcut_key_script("n");
  if (id == "new_mission") return page_event_script("kestrune:open-mission");
  if (id == "import_session") return navigate("sessions");
  if (id == "import_paper") return page_event_script("kestrune:import-paper");
  // Only listed names navigate: "view_vault" equals "view_" plus "vault" and gives
  // navigate("vault"), while an unlisted view falls through to the end. A view added to the menu
  // must be added here too.
  for (const std::string_view view :
       {"dashboard", "floor", "floor3d", "agentflow", "taskboard", "vault", "ledger"}) {
    if (id == "view_" + std::string(view)) return navigate(view);
  }
  if (id == "command_palette") return page_event_script("kestrune:command-palette");
  if (id == "toggle_sidebar") return page_event_script("kestrune:toggle-sidebar");
  // Help pages also become a script for the page, with the address built from the configured
  // website origin.
  if (id == "help_docs") return web_page_script(website + "/docs");
  if (id == "help_changelog") return web_page_script(website + "/changelog");
  if (id == "help_support") return page_event_script("kestrune:bug-report");
  return std::nullopt;
}

// Does nothing when there is no window main or the id has no script. The outcome of running the
// script is dropped, so a failure there is not reported from here.
void menu_event_handler(shell::WindowShell& shell, const std::string& id) {
  const auto main_window = shell.get_window("main");
  if (!main_window) return;
  if (const auto script = menu_item_script(id)) (void)shell.eval_script(*main_window, *script);
}

}  // namespace kestrune::host
