#include "shell/task_pool.h"

namespace kestrune::shell {
namespace {

// Tells the processor that this is a wait loop: the other hardware thread of the core gets the time.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

TaskPool::TaskPool(std::size_t workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>());
  for (auto& worker : workers_) worker->thread = std::thread([this, &self = *worker] { work(self); });
}

TaskPool::~TaskPool() {
  stop();
  join();
}

void TaskPool::post(std::function<void()> task) {
  Worker* woken = nullptr;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    queued_.store(tasks_.size(), std::memory_order_release);
    // A worker waiting awake takes it; only without one is a sleeping worker woken.
    if (!awake_worker_.exchange(false) && !sleeping_.empty() && !stopping_.load()) {
      woken = sleeping_.back();
      sleeping_.pop_back();
      woken->woken = true;
    }
  }
  if (woken != nullptr) woken->wake.notify_one();
}

void TaskPool::stop() {
  std::vector<Worker*> waking;
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true);
    waking.swap(sleeping_);
    for (Worker* worker : waking) worker->woken = true;
  }
  for (Worker* worker : waking) worker->wake.notify_one();
}

void TaskPool::join() {
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void TaskPool::work(Worker& self) {
  while (!stopping_.load()) {
    if (auto task = next_task()) {
      task();
      continue;
    }
    bool none_awake = false;
    if (awake_worker_.compare_exchange_strong(none_awake, true) && wait_awake()) continue;
    sleep(self);
  }
}

std::function<void()> TaskPool::next_task() {
  std::lock_guard lock(mutex_);
  if (stopping_.load() || tasks_.empty()) return {};
  std::function<void()> task = std::move(tasks_.front());
  tasks_.pop_front();
  queued_.store(tasks_.size(), std::memory_order_release);
  return task;
}

bool TaskPool::wait_awake() {
  const auto until = std::chrono::steady_clock::now() + awake_wait;
  for (unsigned round = 1; awake_worker_.load(std::memory_order_acquire); ++round) {
    if (queued_.load(std::memory_order_acquire) > 0 || stopping_.load(std::memory_order_relaxed)) break;
    if (round % 16 != 0) {
      relax();
      continue;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    // A busy machine gets the processor back for whatever else is ready to run.
    std::this_thread::yield();
  }
  // Cleared by a post: that task is this worker's to take. Still set: the worker gives up its
  // claim, and goes for a task queued meanwhile or else to sleep.
  if (!awake_worker_.exchange(false)) return true;
  return queued_.load(std::memory_order_acquire) > 0;
}

void TaskPool::sleep(Worker& self) {
  std::unique_lock lock(mutex_);
  if (stopping_.load() || !tasks_.empty()) return;
  self.woken = false;
  sleeping_.push_back(&self);
  self.wake.wait(lock, [&] { return self.woken; });
}

}  // namespace kestrune::shell
