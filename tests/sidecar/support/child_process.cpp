/*
 * Starts a program with its three standard streams on pipes and keeps the parent's ends for the
 * test to use. Reads block until the child writes or its end closes, so a test usually reads,
 * closes the input or sends a signal, and then waits. The child is reaped once and its exit code
 * kept; one that nobody waited for is killed on destruction.
 */
#include "tests/sidecar/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace kestrune::sidecar::testing {

namespace {

// Close-on-exec keeps the raw pipe ends out of the child; the copies dup2 makes do not carry the
// flag. Otherwise the child would hold the write end of its own input and not see it end after
// close_stdin().
void make_pipe(int ends[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// The -1 makes a second call do nothing, which matters because the system may have given the
// number to another file by then.
void close_once(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& extra_environment) {
  int input[2], output[2], error[2];
  make_pipe(input);
  make_pipe(output);
  make_pipe(error);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);

  // All texts are in place before pointers to them are taken, since a growing vector would move
  // the strings.
  std::vector<std::string> argument_texts{program};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment_texts;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string text = *variable;
    // Drops inherited variables that are about to be replaced, so a name given in
    // extra_environment does not appear twice.
    if (!extra_environment.contains(text.substr(0, text.find('=')))) environment_texts.push_back(text);
  }
  for (const auto& [name, value] : extra_environment) environment_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : environment_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent also gives up its copies of the child's ends. If it kept the write end of the
  // output pipe, reading would not report the end when the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  ::close(error[1]);
  stdin_ = input[1];
  stdout_ = output[0];
  stderr_ = error[0];
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program);
  }
}

ChildProcess::~ChildProcess() {
  // SIGKILL cannot be caught or ignored, so the wait that follows does not hang on a stubborn
  // child.
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  close_once(stdin_);
  close_once(stdout_);
  close_once(stderr_);
}

void ChildProcess::close_stdin() { close_once(stdin_); }

// One read may bring several lines or part of one: from "a\nb" this returns "a" and keeps "b" for
// the next call. When the output ends, a last line without a line feed is handed out once.
std::string ChildProcess::read_stdout_line() {
  for (;;) {
    std::size_t end = stdout_buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, end);
      stdout_buffer_.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    ssize_t count = ::read(stdout_, chunk, sizeof chunk);
    if (count <= 0) return std::exchange(stdout_buffer_, {});
    stdout_buffer_.append(chunk, static_cast<std::size_t>(count));
  }
}

std::string ChildProcess::read_all_stderr() {
  std::string text;
  char chunk[4096];
  for (ssize_t count; (count = ::read(stderr_, chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(count));
  return text;
}

void ChildProcess::send_signal(int signal) { ::kill(pid_, signal); }

int ChildProcess::wait() {
  if (!waited_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return exit_code_;
}

}  // namespace kestrune::sidecar::testing
