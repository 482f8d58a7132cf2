// Work handed to the GTK main thread from any thread, in the order it was handed over.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrune::shell::gtk {

struct MainThreadTask {
  std::function<void()> run;
  // Called instead of run, on the main thread, when the loop ends before the task ran.
  std::function<void()> abandon;
};

class MainThreadQueue {
 public:
  MainThreadQueue() = default;
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;
  ~MainThreadQueue();

  // Called on the thread that runs the loop of the default main context, before the loop runs.
  // Work handed over before that waits until then.
  void open();
  // Called on the main thread once the loop has ended: abandons what is still queued, and every
  // later post is refused.
  void close();

  // False once the queue is closed; the task is then dropped without running.
  bool post(MainThreadTask task);
  bool on_main_thread() const;
  bool is_open() const;

 private:
  static gboolean dispatch(gpointer self);
  void schedule_locked();

  mutable std::mutex mutex_;
  std::deque<MainThreadTask> tasks_;
  std::optional<std::thread::id> main_thread_;
  bool open_ = false;
  bool closed_ = false;
  GSource* source_ = nullptr;
};

}  // namespace kestrune::shell::gtk
