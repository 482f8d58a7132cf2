#include "sidecar/http/connection_threads.h"

#include <unistd.h>

#include <exception>
#include <iostream>

namespace kestrune::sidecar {

using tcp = boost::asio::ip::tcp;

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
  auto slot = threads_.end();
  try {
    // The slot first: a joinable thread must never be dropped on the floor.
    slot = threads_.try_emplace(id).first;
    unauthenticated_.insert(id);
    slot->second = std::thread([this, id, socket, serve = std::move(serve)] { run(id, socket, serve); });
  } catch (const std::exception& error) {
    unauthenticated_.erase(id);
    if (slot != threads_.end()) threads_.erase(slot);
    ::close(socket);
    std::cerr << "kestrune-server: no thread for a connection: " << error.what() << '\n';
  }
}

void ConnectionThreads::run(std::uint64_t id, tcp::socket::native_handle_type native_socket,
                            const Serve& serve) {
  {
    boost::asio::io_context context(1);
    tcp::socket socket(context);
    boost::system::error_code error;
    socket.assign(tcp::v4(), native_socket, error);
    if (error) ::close(native_socket);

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
        serve(std::move(socket), [this, id] { return authenticate(id); });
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
  auto own = threads_.find(id);
  finished_.push_back(std::move(own->second));
  threads_.erase(own);
  all_finished_.notify_all();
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
  // Each thread moves its own handle to finished_ as its last step.
  all_finished_.wait(lock, [this] { return threads_.empty(); });
  join_finished(lock);
}

}  // namespace kestrune::sidecar
