// A run's output on its way to the live stream. What comes close together goes out as one
// agent:stdout event: an agent that prints tens of thousands of lines a second then costs a
// client tens of messages a second, which it keeps up with, rather than one message a line.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sidecar/runs/ordered_changes.h"

namespace kestrune::sidecar {

class LiveOutputBatch {
 public:
  using Clock = std::chrono::steady_clock;
  // Short enough that the output still reads as live.
  static constexpr std::chrono::milliseconds interval{50};
  static constexpr std::size_t most_bytes = 64 * 1024;

  explicit LiveOutputBatch(std::string run_id) : run_id_(std::move(run_id)) {}

  // Holds `text` after what is held already.
  void add(std::string_view text, Clock::time_point now);
  // When what is held must go out: an interval after its first piece, or at once when it has
  // grown to the most an event carries. None while nothing is held.
  std::optional<Clock::time_point> due_at() const;
  bool due(Clock::time_point now) const;
  // What is held, as one event after the others in `events`; nothing when nothing is held.
  // Before any other event of the run is added, so that the run's events keep their order.
  void move_into(LiveEvents& events);

 private:
  std::string run_id_;
  std::string text_;
  Clock::time_point first_held_;
};

}  // namespace kestrune::sidecar
