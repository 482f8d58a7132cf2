#pragma once

#include <atomic>

namespace kestrune::host {

// Whether the page reports running agents; written by set_agents_active, read by the tray activity
// thread. It guards no other data, so relaxed loads and stores are enough.
struct AgentsActiveFlag {
  std::atomic<bool> active{false};
};

}  // namespace kestrune::host
