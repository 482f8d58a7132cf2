// The pause a listener takes after a failed accept before it accepts again: with the descriptor
// table full (EMFILE) every accept fails at once, and trying again without a pause spins.
#pragma once

#include <algorithm>
#include <chrono>

namespace kestrune::sidecar {

class AcceptBackoff {
 public:
  // 10 ms after the first failure in a row, doubling up to a second.
  std::chrono::milliseconds after_failure() {
    std::chrono::milliseconds pause = std::min(first_pause * (1 << std::min(failures_, 7)), longest_pause);
    ++failures_;
    return pause;
  }
  void after_success() { failures_ = 0; }

 private:
  static constexpr std::chrono::milliseconds first_pause{10};
  static constexpr std::chrono::milliseconds longest_pause{1000};
  int failures_ = 0;
};

}  // namespace kestrune::sidecar
