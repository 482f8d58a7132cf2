// A running mission's live output: 2,000 chunks into the open running panel until the last is drawn,
// against the same chunks into the closed bar (the front end's bench file times both in a page of
// its own and prints how they compare).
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
      "node", vitest, "bench", "--run", "--root", frontend, "bench/missionOutput.bench.tsx"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "node", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "mission_output_bench: node could not be started\n");
    return EXIT_FAILURE;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return EXIT_FAILURE;
  return WEXITSTATUS(status);
}
