#include "sidecar/http/connection_threads.h"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <optional>

namespace kestrune::sidecar {

using tcp = boost::asio::ip::tcp;

namespace {

// Enough for a browser's and the host's connections coming and going; a burst beyond it pays for
// its threads once.
constexpr std::size_t most_idle_workers = 16;

}  // namespace

void ConnectionThreads::launch(tcp::socket::native_handle_type socket, Serve serve) {
  std::unique_lock lock(mutex_);
  join_finished(lock);
  if (stopping_) {
    ::close(socket);
    return;
  }
  if (!unauthenticated_.empty() && unauthenticated_.size() >= most_unauthenticated_)
    close_oldest_unauthenticated();
  std::uint64_t id = next_id_++;
  auto slot = workers_.end();
  bool queued = false;
  try {
    unauthenticated_.insert(id);
    if (idle_workers_ > pending_.size()) {
      pending_.push_back({id, socket, std::move(serve)});
      queued = true;
    } else {
      // The slot first: a joinable thread must never be dropped on the floor.
      std::uint64_t worker = next_worker_++;
      slot = workers_.try_emplace(worker).first;
      slot->second = std::thread([this, worker, first = Connection{id, socket, std::move(serve)}]() mutable {
        work(worker, std::move(first));
      });
    }
  } catch (const std::exception& error) {
    unauthenticated_.erase(id);
    if (slot != workers_.end()) workers_.erase(slot);
    ::close(socket);
    std::cerr << "kestrune-server: no thread for a connection: " << error.what() << '\n';
  }
  lock.unlock();
  if (queued) connection_pending_.notify_one();
}

void ConnectionThreads::work(std::uint64_t worker, Connection first) {
  std::optional<Connection> next(std::move(first));
  while (next) {
    run(*next);
    next.reset();
    std::unique_lock lock(mutex_);
    if (stopping_ || idle_workers_ >= most_idle_workers) break;
    ++idle_workers_;
    connection_pending_.wait(lock, [this] { return !pending_.empty() || stopping_; });
    --idle_workers_;
    // Taken even when stopping: run() closes it unserved.
    if (!pending_.empty()) {
      next.emplace(std::move(pending_.front()));
      pending_.pop_front();
    }
  }
  std::lock_guard lock(mutex_);
  auto own = workers_.find(worker);
  finished_.push_back(std::move(own->second));
  workers_.erase(own);
  all_finished_.notify_all();
}

void ConnectionThreads::run(const Connection& connection) {
  const std::uint64_t id = connection.id;
  {
    boost::asio::io_context context(1);
    tcp::socket socket(context);
    boost::system::error_code error;
    socket.assign(tcp::v4(), connection.socket, error);
    if (error) ::close(connection.socket);

    bool serving = false;
    {
      std::lock_guard lock(mutex_);
      if (!stopping_ && !error && closed_early_.erase(id) == 0) {
        running_.emplace(id, &context);
        serving = true;
      }
    }
    if (serving) {
      try {
        connection.serve(std::move(socket), [this, id] { return authenticate(id); });
        context.run();
      } catch (const std::exception& failure) {
        std::cerr << "kestrune-server: connection ended by an error: " << failure.what() << '\n';
      }
      std::lock_guard lock(mutex_);
      running_.erase(id);
    }
    // The context goes here, with whatever the connection still held, after it left running_.
  }
  std::lock_guard lock(mutex_);
  unauthenticated_.erase(id);
  authenticated_.erase(id);
  closed_early_.erase(id);
}

bool ConnectionThreads::authenticate(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (authenticated_.contains(id)) return true;
  // Not there: closed to make room for a newer connection, and about to end.
  if (!unauthenticated_.contains(id) || authenticated_.size() >= most_authenticated_) return false;
  unauthenticated_.erase(id);
  authenticated_.insert(id);
  return true;
}

// With the lock held.
void ConnectionThreads::close_oldest_unauthenticated() {
  std::uint64_t oldest = *unauthenticated_.begin();
  unauthenticated_.erase(unauthenticated_.begin());
  // Its thread ends the connection once the context stops; one that has not started yet never serves it.
  if (auto running = running_.find(oldest); running != running_.end()) {
    running->second->stop();
  } else {
    closed_early_.insert(oldest);
  }
}

void ConnectionThreads::join_finished(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> done = std::move(finished_);
  finished_.clear();
  lock.unlock();
  for (std::thread& thread : done) thread.join();
  lock.lock();
}

void ConnectionThreads::stop_all() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (auto& [id, context] : running_) context->stop();
  lock.unlock();
  connection_pending_.notify_all();
  lock.lock();
  // Each thread moves its own handle to finished_ as its last step.
  all_finished_.wait(lock, [this] { return workers_.empty(); });
  join_finished(lock);
}

}  // namespace kestrune::sidecar
