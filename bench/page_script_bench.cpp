// Runs one of the front end's browser benchmark scripts (PAGE_SCRIPT, under frontend/bench/) with
// the stand-in it starts for itself; the script measures in headless chromium and prints the figures.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main() {
  std::string script = std::string(FRONTEND_DIR) + "/bench/" + PAGE_SCRIPT;
  std::string server = SIDECAR_EXECUTABLE;
  std::vector<char*> argv{const_cast<char*>("node"), script.data(), server.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "node", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "%s: node could not be started\n", PAGE_SCRIPT);
    return EXIT_FAILURE;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return EXIT_FAILURE;
  return WEXITSTATUS(status);
}
