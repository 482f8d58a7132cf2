// A shell command of a test, its standard output read whole; a failure to start or a non-zero exit
// fails the test, naming the command and what it printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kestrune::sidecar::testing {

inline std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << output;
  return output;
}

}  // namespace kestrune::sidecar::testing
