// Raw RGBA pictures compiled into the program from icons/ (generated sources).
#pragma once

#include "shell/types.h"

namespace kestrune::manifest {

// The 16 x 16 logo that a window shows when it is opened without an icon of its own.
shell::RgbaImage default_window_icon();

// The 512 x 512 logo of the tray icon.
shell::RgbaImage tray_image();

}  // namespace kestrune::manifest
