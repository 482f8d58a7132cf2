// Runs the kestrune-server executable the way the host does: piped standard streams.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kestrune::sidecar::testing {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& extra_environment);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void close_stdin();
  // The next line of standard output without its line feed; empty once the output has ended.
  std::string read_stdout_line();
  std::string read_all_stderr();
  void send_signal(int signal);
  // The exit code, or 128 + the signal that ended it.
  int wait();

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string stdout_buffer_;
  bool waited_ = false;
  int exit_code_ = -1;
};

}  // namespace kestrune::sidecar::testing
