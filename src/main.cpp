/*
 * Chooses the window shell at compile time, GTK or headless, and hands it to host_main, whose
 * result becomes the exit code. The shell is built first and stays alive for the whole run.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "common/startup_stamps.h"
#include "host/startup.h"

#ifdef KESTRUNE_DESKTOP_BACKEND
#include "manifest/asset_table.h"
#include "shell/gtk/gtk_shell.h"
#else
#include "host/host_log.h"
#include "shell/headless/headless_shell.h"
#endif

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  kestrune::startup_stamp("program started");
#ifdef KESTRUNE_DESKTOP_BACKEND
  // The handler owns the asset table through its capture, so the table stays available to every
  // request the shell passes to it.
  kestrune::shell::GtkShell shell(
      [table = kestrune::manifest::embedded_asset_table()](std::string_view path) {
        return kestrune::manifest::serve_asset_request(table, path);
      },
      std::vector<std::string>(argv, argv + argc));
#else
  kestrune::host::write_host_log_line("this build has no desktop window backend; windows are kept headless");
  kestrune::shell::HeadlessShell shell;
#endif
  // The process ends with the quitting path's exit code; nothing of the host's own runs at exit.
  std::_Exit(kestrune::host::host_main(shell));
}
