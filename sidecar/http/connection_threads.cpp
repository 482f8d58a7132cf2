#include "sidecar/http/connection_threads.h"

#include <unistd.h>

#include <exception>
#include <iostream>

namespace kestrune::sidecar {

using tcp = boost::asio::ip::tcp;

void ConnectionThreads::launch(tcp::socket::native_handle_type socket, Serve serve) {
  std::unique_lock lock(mutex_);
  join_finished(lock);
  if (stopping_ || threads_.size() >= most_connections_) {
    ::close(socket);
    return;
  }
  std::uint64_t id = next_id_++;
  auto slot = threads_.end();
  try {
    // The slot first: a joinable thread must never be dropped on the floor.
    slot = threads_.try_emplace(id).first;
    slot->second = std::thread([this, id, socket, serve = std::move(serve)] { run(id, socket, serve); });
  } catch (const std::exception& error) {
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
      if (!stopping_ && !error) {
        running_.emplace(id, &context);
        serving = true;
      }
    }
    if (serving) {
      try {
        serve(std::move(socket));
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
  auto own = threads_.find(id);
  finished_.push_back(std::move(own->second));
  threads_.erase(own);
  all_finished_.notify_all();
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
