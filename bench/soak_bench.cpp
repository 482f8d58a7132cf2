// 100,000 live events through the stand-in's /ws to the page in headless chromium: the page's
// JavaScript heap and the stand-in's resident size after the first 10,000 and after all of them
// (the soak script runs its own stand-in, with the demo agent beside it, and prints the figures).
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main() {
  std::string script = std::string(FRONTEND_DIR) + "/bench/soak.mjs";
  std::string server = SIDECAR_EXECUTABLE;
  std::vector<char*> argv{const_cast<char*>("node"), script.data(), server.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "node", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "soak_bench: node could not be started\n");
    return EXIT_FAILURE;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return EXIT_FAILURE;
  return WEXITSTATUS(status);
}
