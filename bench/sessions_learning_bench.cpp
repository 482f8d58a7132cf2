// The sessions view's detail pane with a transcript of 5,000 messages against one of 50, and the
// learning panel's reading of an output chunk on a full buffer against a small one (the front
// end's bench file times each pair in one run and prints how they compare).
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
  std::vector<std::string> arguments{
      "node", vitest, "bench", "--run", "--root", frontend, "bench/sessionsLearning.bench.tsx"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "node", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "sessions_learning_bench: node could not be started\n");
    return EXIT_FAILURE;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return EXIT_FAILURE;
  return WEXITSTATUS(status);
}
