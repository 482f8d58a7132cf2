// A project tree of 5,000 entries drawn by the dashboard's file browser in headless chromium,
// against a flat list of the same names drawn in the same page (the script prints the figures).
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main() {
  std::string script = std::string(FRONTEND_DIR) + "/bench/fileTree.mjs";
  std::string server = SIDECAR_EXECUTABLE;
  std::vector<char*> argv{const_cast<char*>("node"), script.data(), server.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "node", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "file_tree_bench: node could not be started\n");
    return EXIT_FAILURE;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return EXIT_FAILURE;
  return WEXITSTATUS(status);
}
