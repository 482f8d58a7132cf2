// Menu accelerators written as "CmdOrCtrl+Shift+N" and the key they stand for.
#pragma once

#include <string_view>

#include "common/result.h"

namespace kestrune::shell::gtk {

struct Accelerator {
  unsigned keyval = 0;  // a GDK key value, lower case for letters
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;

  bool operator==(const Accelerator&) const = default;
};

// Modifiers first, the key last, joined by "+". "CmdOrCtrl" is Control here; "Cmd" and "Super" are
// the Super key. Keys are one character or a name such as "F5", "Enter", "Plus" or "Space".
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace kestrune::shell::gtk
