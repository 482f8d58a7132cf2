/*
 * Turns accelerator text such as "Ctrl+Shift+P" into modifier flags and a GDK key value.
 * parse_accelerator splits the text at the plus signs, reads every part but the last as a modifier
 * and gives the last to key_value. Letter case is ignored throughout, and unknown parts give a
 * failure that quotes the text.
 */
#include "shell/gtk/accelerator.h"

#include <gdk/gdk.h>

#include <array>
#include <string>
#include <vector>

namespace kestrune::shell::gtk {
namespace {

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = g_ascii_tolower(c);
  return lowered;
}

// Accelerator key names, in lower case, and GDK's names for them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> key_names{{
    {"enter", "Return"},  {"return", "Return"},  {"esc", "Escape"},
    {"escape", "Escape"}, {"space", "space"},    {"plus", "plus"},
    {"minus", "minus"},   {"tab", "Tab"},        {"backspace", "BackSpace"},
    {"delete", "Delete"}, {"insert", "Insert"},  {"home", "Home"},
    {"end", "End"},       {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
    {"up", "Up"},         {"down", "Down"},      {"left", "Left"},
    {"right", "Right"},
}};

// A single byte is looked up as a character, anything longer as a name from the table or as F1 to
// F24. A character of several UTF-8 bytes therefore counts as an unknown name.
Result<unsigned> key_value(std::string_view key) {
  if (key.size() == 1) {
    const unsigned keyval = gdk_unicode_to_keyval(static_cast<unsigned char>(key.front()));
    // GDK sets this bit when a character has no key value of its own.
    if ((keyval & 0x01000000) != 0) return failure("unknown accelerator key: " + std::string(key));
    // "P" and "p" give the same value; Shift is required only when it is named as a modifier.
    return gdk_keyval_to_lower(keyval);
  }
  const std::string lowered = lower(key);
  for (const auto& [name, gdk_name] : key_names) {
    if (lowered == name) return gdk_keyval_from_name(std::string(gdk_name).c_str());
  }
  if (lowered.size() >= 2 && lowered.size() <= 3 && lowered.front() == 'f' &&
      lowered.find_first_not_of("0123456789", 1) == std::string::npos) {
    // At most two digits get here, so stoi cannot overflow. "f5" gives GDK_KEY_F1 + 4, while "f0"
    // and "f25" fall through to the failure.
    const int number = std::stoi(lowered.substr(1));
    if (number >= 1 && number <= 24) return static_cast<unsigned>(GDK_KEY_F1 + (number - 1));
  }
  return failure("unknown accelerator key: " + std::string(key));
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('+', start);
    // A "+" right after a separator (or at the start) is the key itself, as in "Ctrl++".
    if (end == start) end = start + 1;
    if (end == std::string_view::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // "Ctrl+" leaves only the part "Ctrl" and is refused, while "Ctrl++" splits into "Ctrl" and "+"
  // and passes.
  if (parts.empty() || (text.back() == '+' && parts.back() != "+")) {
    return failure("an accelerator needs a key: \"" + std::string(text) + "\"");
  }
  Accelerator accelerator;
  // Stops before the last part, which is the key. Order does not matter, and a repeated modifier
  // just sets its flag again.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string modifier = lower(parts[i]);
    if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" ||
        modifier == "control") {
      accelerator.control = true;
    } else if (modifier == "shift") {
      accelerator.shift = true;
    } else if (modifier == "alt" || modifier == "option") {
      accelerator.alt = true;
    } else if (modifier == "cmd" || modifier == "command" || modifier == "super" || modifier == "meta") {
      accelerator.super = true;
    } else {
      return failure("unknown accelerator modifier \"" + std::string(parts[i]) + "\" in \"" +
                     std::string(text) + "\"");
    }
  }
  auto keyval = key_value(parts.back());
  if (!keyval) return failure(keyval.error() + " in \"" + std::string(text) + "\"");
  accelerator.keyval = *keyval;
  return accelerator;
}

}  // namespace kestrune::shell::gtk
