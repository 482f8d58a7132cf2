#include "common/startup_stamps.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kestrune {

bool startup_stamps_on() {
  // Read once: the host changes its environment later (PATH), never this variable.
  static const bool on = std::getenv(std::string(startup_stamps_variable).c_str()) != nullptr;
  return on;
}

void startup_stamp(std::string_view stage) {
  if (!startup_stamps_on()) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long microseconds = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  std::string line(startup_stamp_prefix);
  line.append(stage);
  line += ' ';
  line += std::to_string(microseconds);
  line += '\n';
  // One write, so lines from several threads never interleave.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace kestrune
