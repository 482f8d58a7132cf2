#include <cstdlib>

#include "host/host_log.h"
#include "host/startup.h"
#include "shell/headless/headless_shell.h"

int main() {
  kestrune::host::write_host_log_line("this build has no desktop window backend; windows are kept headless");
  kestrune::shell::HeadlessShell shell;
  // The process ends with the quitting path's exit code; nothing of the host's own runs at exit.
  std::_Exit(kestrune::host::host_main(shell));
}
