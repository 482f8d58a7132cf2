// The virtual display seen from outside, as a user's desktop sees it: top-level windows by
// process, their size and state, a close request as a window manager sends it, and pictures.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace kestrune::desktop_testing {

class X11Display {
 public:
  using WindowId = unsigned long;

  X11Display();
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  bool open() const { return display_ != nullptr; }

  // The largest top-level window that the process put on the screen, mapped or not.
  std::optional<WindowId> window_of(pid_t pid);
  std::pair<int, int> size(WindowId window);
  bool viewable(WindowId window);
  // What the window manager sends when the user clicks the window's close button.
  void request_close(WindowId window);
  // The share of pixels below the top `skip_rows` rows that differ from the first of them: a blank
  // page gives about 0.
  double variety(WindowId window, int skip_rows = 0);
  bool save_png(WindowId window, const std::filesystem::path& file);

 private:
  void* display_;
};

}  // namespace kestrune::desktop_testing
