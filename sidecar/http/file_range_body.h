// A response body that sends one byte range of an open file a piece at a time, so the size of the
// file costs the server no memory: each answer holds one piece while it is on its way.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/unique_fd.h"

namespace kestrune::sidecar {

struct FileRangeBody {
  struct value_type {
    platform::UniqueFd file;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
  };

  static std::uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body), next_(body.first), left_(body.length) {}

    void init(boost::beast::error_code& error) { error = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& error) {
      error = {};
      if (left_ == 0) return boost::none;
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, piece_.size()));
      ssize_t count;
      do {
        count = ::pread(body_.file.get(), piece_.data(), wanted, static_cast<off_t>(next_));
      } while (count < 0 && errno == EINTR);
      if (count < 0) {
        error = boost::beast::error_code(errno, boost::system::generic_category());
        return boost::none;
      }
      // The file shrank while it was sent: the promised length can no longer be kept.
      if (count == 0) {
        error = boost::beast::http::error::short_read;
        return boost::none;
      }
      const auto read = static_cast<std::size_t>(count);
      next_ += read;
      left_ -= read;
      return {{const_buffers_type(piece_.data(), read), left_ > 0}};
    }

   private:
    const value_type& body_;
    std::uint64_t next_;
    std::uint64_t left_;
    std::array<char, 64 * 1024> piece_;
  };
};

}  // namespace kestrune::sidecar
