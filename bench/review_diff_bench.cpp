// The review workspace's Diff tab for a 20,000-line file diff against a 200-line one, in headless
// chromium (the script runs its own stand-in with the demo agent and prints the ratio).
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main() {
  std::string script = std::string(FRONTEND_DIR) + "/bench/reviewDiff.mjs";
  std::string server = SIDECAR_EXECUTABLE;
  std::vector<char*> argv{const_cast<char*>("node"), script.data(), server.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "node", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "review_diff_bench: node could not be started\n");
    return EXIT_FAILURE;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return EXIT_FAILURE;
  return WEXITSTATUS(status);
}
