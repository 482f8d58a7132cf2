/*
 * Builds GTK menu bars and pop-up menus from a list of menu items, going down into submenus by
 * recursion. Each clickable item gets its own heap-allocated closure, which calls one of two
 * callbacks: with the item's id for actions, with its kind for the standard items. Building leaves
 * out a shortcut that does not parse and reports nothing, so a caller who wants the error has to
 * run check_menu first.
 */
#include "shell/gtk/gtk_menus.h"

#include <optional>

#include "shell/gtk/accelerator.h"

namespace kestrune::shell::gtk {
namespace {

using Kind = MenuItem::Kind;

GdkModifierType modifiers_of(const Accelerator& accelerator) {
  unsigned modifiers = 0;
  if (accelerator.control) modifiers |= GDK_CONTROL_MASK;
  if (accelerator.shift) modifiers |= GDK_SHIFT_MASK;
  if (accelerator.alt) modifiers |= GDK_MOD1_MASK;
  if (accelerator.super) modifiers |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(modifiers);
}

struct DefaultShortcut {
  const char* accelerator;
  // Editing keys stay with the web view, which knows what they mean in the focused field (an
  // editor's own undo, say); the menu only shows them.
  bool bound;
};

// Used for items that name no accelerator of their own; kinds without an entry get no shortcut at
// all.
std::optional<DefaultShortcut> default_shortcut(Kind kind) {
  switch (kind) {
    case Kind::undo:
      return DefaultShortcut{"Ctrl+Z", false};
    case Kind::redo:
      return DefaultShortcut{"Ctrl+Shift+Z", false};
    case Kind::cut:
      return DefaultShortcut{"Ctrl+X", false};
    case Kind::copy:
      return DefaultShortcut{"Ctrl+C", false};
    case Kind::paste:
      return DefaultShortcut{"Ctrl+V", false};
    case Kind::select_all:
      return DefaultShortcut{"Ctrl+A", false};
    case Kind::quit:
      return DefaultShortcut{"Ctrl+Q", true};
    case Kind::close_window:
      return DefaultShortcut{"Ctrl+W", true};
    case Kind::fullscreen:
      return DefaultShortcut{"F11", true};
    default:
      return std::nullopt;
  }
}

void run_closure(GtkMenuItem*, gpointer closure) { (*static_cast<std::function<void()>*>(closure))(); }

void delete_closure(gpointer closure, GClosure*) { delete static_cast<std::function<void()>*>(closure); }

// The heap copy belongs to the signal connection: GLib calls delete_closure when the handler goes,
// which happens at the latest with the item itself.
void on_activate(GtkWidget* item, std::function<void()> work) {
  g_signal_connect_data(item, "activate", G_CALLBACK(run_closure), new std::function<void()>(std::move(work)),
                        delete_closure, GConnectFlags(0));
}

// Sets the text beside the label and nothing else, so pressing the keys does not activate the
// item.
void show_accelerator(GtkWidget* item, const Accelerator& accelerator) {
  if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); GTK_IS_ACCEL_LABEL(label)) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelerator.keyval, modifiers_of(accelerator));
  }
}

// GTK_ACCEL_VISIBLE makes the label show the keys as well, so a bound item needs no
// show_accelerator.
void bind_accelerator(GtkWidget* item, GtkAccelGroup* accelerators, const Accelerator& accelerator) {
  gtk_widget_add_accelerator(item, "activate", accelerators, accelerator.keyval, modifiers_of(accelerator),
                             GTK_ACCEL_VISIBLE);
}

// Stops at the first accelerator that does not parse, looking at an item before its children. An
// empty text means no accelerator and passes.
Result<void> check_items(const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    if (!item.accelerator.empty()) {
      if (auto parsed = parse_accelerator(item.accelerator); !parsed) return failure(parsed.error());
    }
    if (auto children = check_items(item.children); !children) return children;
  }
  return {};
}

void append_items(GtkMenuShell* shell, const std::vector<MenuItem>& items, GtkAccelGroup* accelerators,
                  const MenuCallbacks& callbacks) {
  for (const auto& item : items) {
    if (item.kind == Kind::separator) {
      gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
      continue;
    }
    // An item's own label wins. Without one, an About item for a product named "Notes" reads
    // "About Notes".
    const std::string label =
        item.label.empty() ? standard_item_label(item.kind, callbacks.product_name) : item.label;
    GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    gtk_menu_shell_append(shell, widget);

    // A submenu entry only opens its children, so it leaves the loop before any shortcut or
    // activate handler is attached.
    if (item.kind == Kind::submenu) {
      GtkWidget* submenu = gtk_menu_new();
      if (accelerators != nullptr) gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
      append_items(GTK_MENU_SHELL(submenu), item.children, accelerators, callbacks);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      continue;
    }

    std::optional<Accelerator> accelerator;
    // The page flag counts for an accelerator written in the menu; a default shortcut replaces it
    // with the table's own choice. An undo item without an accelerator shows Ctrl+Z unbound, while
    // one that names "Ctrl+Y" is bound unless the page handles it.
    bool bound = !item.accelerator_handled_by_page;
    if (!item.accelerator.empty()) {
      if (auto parsed = parse_accelerator(item.accelerator)) accelerator = *parsed;
    } else if (const auto shortcut = default_shortcut(item.kind)) {
      if (auto parsed = parse_accelerator(shortcut->accelerator)) accelerator = *parsed;
      bound = shortcut->bound;
    }
    if (accelerator && accelerators != nullptr) {
      bound ? bind_accelerator(widget, accelerators, *accelerator) : show_accelerator(widget, *accelerator);
    }

    if (item.kind == Kind::action) {
      // The callback and the id are copied into the closure, since the callbacks object may be a
      // temporary that is gone by the time of the click.
      on_activate(widget, [action = callbacks.action, id = item.id] { action(id); });
    } else {
      on_activate(widget, [standard = callbacks.standard, kind = item.kind] { standard(kind); });
    }
  }
}

}  // namespace

Result<void> check_menu(const Menu& menu) { return check_items(menu.items); }

GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators, const MenuCallbacks& callbacks) {
  GtkWidget* bar = gtk_menu_bar_new();
  append_items(GTK_MENU_SHELL(bar), menu.items, accelerators, callbacks);
  return bar;
}

GtkWidget* build_popup_menu(const Menu& menu, const MenuCallbacks& callbacks) {
  GtkWidget* popup = gtk_menu_new();
  // Without an accelerator group the items neither bind nor show their shortcuts.
  append_items(GTK_MENU_SHELL(popup), menu.items, nullptr, callbacks);
  return popup;
}

std::string standard_item_label(MenuItem::Kind kind, const std::string& product_name) {
  switch (kind) {
    case Kind::quit:
      return "Quit";
    case Kind::about:
      return product_name.empty() ? "About" : "About " + product_name;
    case Kind::hide:
      return "Hide";
    case Kind::hide_others:
      return "Hide Others";
    case Kind::show_all:
      return "Show All";
    case Kind::undo:
      return "Undo";
    case Kind::redo:
      return "Redo";
    case Kind::cut:
      return "Cut";
    case Kind::copy:
      return "Copy";
    case Kind::paste:
      return "Paste";
    case Kind::select_all:
      return "Select All";
    case Kind::minimize:
      return "Minimize";
    case Kind::close_window:
      return "Close Window";
    case Kind::fullscreen:
      return "Toggle Full Screen";
    case Kind::action:
    case Kind::separator:
    case Kind::submenu:
      return "";
  }
  return "";
}

}  // namespace kestrune::shell::gtk
