/*
 * Tasks collect in one deque, and a single GLib source on the default main context carries them to
 * the main thread in batches. The mutex guards the deque, the flags and the source pointer. Tasks
 * are run and abandoned with the mutex released, so they may post again without deadlock.
 */
#include "shell/gtk/main_thread_queue.h"

#include <utility>

namespace kestrune::shell::gtk {

MainThreadQueue::~MainThreadQueue() {
  if (source_ != nullptr) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
}

void MainThreadQueue::open() {
  std::lock_guard lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  open_ = true;
  if (!tasks_.empty()) schedule_locked();
}

void MainThreadQueue::close() {
  std::deque<MainThreadTask> abandoned;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    open_ = false;
    abandoned.swap(tasks_);
    if (source_ != nullptr) {
      g_source_destroy(source_);
      g_source_unref(source_);
      source_ = nullptr;
    }
  }
  for (auto& task : abandoned) {
    if (task.abandon) task.abandon();
  }
}

bool MainThreadQueue::post(MainThreadTask task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (open_) schedule_locked();
  return true;
}

bool MainThreadQueue::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_thread_ == std::this_thread::get_id();
}

bool MainThreadQueue::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void MainThreadQueue::schedule_locked() {
  // A pending source takes the whole deque, so ten posts before it fires need one wakeup.
  if (source_ != nullptr) return;
  source_ = g_idle_source_new();
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_callback(source_, &MainThreadQueue::dispatch, this, nullptr);
  g_source_attach(source_, nullptr);
}

gboolean MainThreadQueue::dispatch(gpointer self) {
  auto* queue = static_cast<MainThreadQueue*>(self);
  std::deque<MainThreadTask> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->tasks_);
    // Clearing the pointer under the lock lets a post made during the batch attach a fresh source;
    // GLib holds its own reference while dispatching.
    g_source_unref(queue->source_);
    queue->source_ = nullptr;
  }
  for (auto& task : batch) task.run();
  return G_SOURCE_REMOVE;
}

}  // namespace kestrune::shell::gtk
