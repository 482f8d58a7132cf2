// The asynchronous runtime's workers: detached tasks on a fixed number of threads.
//
// A hand-off to a sleeping thread costs several microseconds, more than the rest of a loopback
// request's own work, and a thread woken after a pause runs with cold caches. So a worker that runs
// out of tasks first waits a short while awake (one worker at a time) before it sleeps, and the
// worker woken for a task is the one that went to sleep last.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune::shell {

class TaskPool {
 public:
  // How long a worker without tasks stays awake for the next one before it sleeps.
  static constexpr std::chrono::microseconds awake_wait{50};

  explicit TaskPool(std::size_t workers);
  // Stops and joins the workers; tasks that never ran are destroyed with the pool.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the task; some worker runs it unless the pool has been stopped first.
  void post(std::function<void()> task);
  // Lets the running tasks end and the workers leave; no queued or later task runs.
  void stop();
  // Waits for every worker to leave (after stop).
  void join();

 private:
  struct Worker {
    // Both guarded by the pool's mutex.
    bool woken = false;
    std::condition_variable wake;
    std::thread thread;
  };

  void work(Worker& self);
  // The next task, or none once the pool is stopping or nothing is queued.
  std::function<void()> next_task();
  // Waits awake while no task is handed over; false when it waited its while for nothing.
  bool wait_awake();
  void sleep(Worker& self);

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  // The length of tasks_, for the worker that waits awake without taking the mutex.
  std::atomic<std::size_t> queued_{0};
  // Sleeping workers, the one that went to sleep last at the back.
  std::vector<Worker*> sleeping_;
  std::atomic<bool> stopping_{false};
  // Set by the worker that waits awake; a post that clears it has handed that worker its task.
  std::atomic<bool> awake_worker_{false};
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace kestrune::shell
