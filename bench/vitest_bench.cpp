// Runs one of the front end's bench files (BENCH_FILE, under frontend/): each times a view's work
// against a baseline in a page of its own and prints how they compare.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main() {
  std::string frontend = FRONTEND_DIR;
  std::string vitest = frontend + "/node_modules/vitest/vitest.mjs";
  std::vector<std::string> arguments{"node", vitest, "bench", "--run", "--root", frontend, BENCH_FILE};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "node", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "%s: node could not be started\n", BENCH_FILE);
    return EXIT_FAILURE;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return EXIT_FAILURE;
  return WEXITSTATUS(status);
}
