// GTK menu widgets made from the shell's menu description.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/types.h"

namespace kestrune::shell::gtk {

struct MenuCallbacks {
  std::function<void(const std::string& id)> action;  // items of kind action
  std::function<void(MenuItem::Kind kind)> standard;  // every other kind but separators and submenus
  std::string product_name;                           // for the About item's own text
};

// Every accelerator of the menu parses; checked before any widget is made.
Result<void> check_menu(const Menu& menu);

// A menu bar with the menu's entries; accelerators are bound in the group, which the window holds.
GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators, const MenuCallbacks& callbacks);

// A pop-up menu (the tray's), without accelerators.
GtkWidget* build_popup_menu(const Menu& menu, const MenuCallbacks& callbacks);

// The text a standard item shows when the menu gives it none.
std::string standard_item_label(MenuItem::Kind kind, const std::string& product_name);

}  // namespace kestrune::shell::gtk
