#include "sidecar/http/http_listener.h"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <limits>
#include <optional>

#include "platform/subprocess.h"
#include "sidecar/http/http_responses.h"
#include "sidecar/http/websocket_session.h"

namespace kestrune::sidecar {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint32_t largest_header = 64 * 1024;
// What the read buffer may hold at once: a whole head and the next read. Bodies move on into the
// request, so only an endless chunk line or trailer would outgrow it, and that ends the connection.
constexpr std::size_t largest_read_buffer = largest_header + 64 * 1024;

bool is_http_syntax_error(const beast::error_code& error) {
  if (error.category() != beast::http::make_error_code(http::error::bad_target).category()) return false;
  return error != http::error::end_of_stream && error != http::error::partial_message &&
         error != http::error::body_limit && error != http::error::header_limit &&
         error != http::error::buffer_overflow;
}

// One connection: each request's head is read and checked (Host, credentials, origin) before its
// body, whose size the route limits, is read at all.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, HttpListener::Services services, const ConnectionLimits& limits,
              ConnectionThreads::Authenticate authenticate)
      : stream_(std::move(socket)),
        services_(services),
        limits_(limits),
        authenticate_(std::move(authenticate)),
        buffer_(largest_read_buffer) {}

  void start() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&HttpSession::read_head, shared_from_this()));
  }

 private:
  void read_head() {
    parser_.emplace();
    parser_->header_limit(largest_header);
    // The route's limit is set once the head has named the route.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(authenticated_ ? limits_.idle_keep_alive : limits_.head_deadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::on_head, shared_from_this()));
  }

  void on_head(beast::error_code error, std::size_t) {
    started_ = std::chrono::steady_clock::now();
    if (error) {
      answer_unreadable(error);
      return;
    }
    const HttpRequest& head = parser_->get();
    method_ = std::string(head.method_string());
    target_ = std::string(head.target());

    if (beast::websocket::is_upgrade(head) && split_target(target_).path == websocket_path) {
      upgrade();
      return;
    }
    Admission admission = services_.dispatcher.admit(head);
    if (admission.refusal) {
      refuse(std::move(*admission.refusal));
      return;
    }
    if (admission.authenticated && !take_authenticated_slot(head)) return;
    if (parser_->content_length() && *parser_->content_length() > admission.body_limit) {
      refuse(api_error_response(head, 413, "PAYLOAD_TOO_LARGE", "The request body is too large."));
      return;
    }
    parser_->body_limit(admission.body_limit);
    if (parser_->is_done()) {
      answer();
      return;
    }
    stream_.expires_after(limits_.transfer_deadline);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_body, shared_from_this()));
  }

  void on_body(beast::error_code error, std::size_t) {
    if (error) {
      answer_unreadable(error);
      return;
    }
    answer();
  }

  void upgrade() {
    HttpRequest request = parser_->release();
    if (auto refusal = services_.dispatcher.refuse_websocket(request)) {
      refuse(std::move(*refusal));
      return;
    }
    if (!take_authenticated_slot(request)) return;
    services_.log.record(method_, target_, 101, std::chrono::steady_clock::now() - started_);
    std::make_shared<WebSocketSession>(std::move(stream_), services_.hub)->accept(std::move(request));
  }

  void answer() {
    HttpRequest request = parser_->release();
    HttpResponse response = services_.dispatcher.respond(request);
    if (request.method() == http::verb::head) {
      // The answer to HEAD announces the length of the body it leaves out.
      std::size_t length = response.body().size();
      response.body().clear();
      response.content_length(length);
    }
    write(std::move(response));
  }

  // Once per connection: from then on it waits for requests as long as an authenticated one may.
  // Every authenticated slot taken: the connection is answered that the server is busy, and closes
  // rather than wait for one.
  bool take_authenticated_slot(const HttpRequest& head) {
    if (authenticated_) return true;
    authenticated_ = authenticate_();
    if (!authenticated_) {
      HttpResponse busy = api_error_response(head, 503, "SERVER_BUSY",
                                             "The server has as many connections as it serves; try again.");
      busy.set(http::field::retry_after, "1");
      refuse(std::move(busy));
    }
    return authenticated_;
  }

  // The body, if any, stays unread, so the connection cannot be used again.
  void refuse(HttpResponse response) {
    response.keep_alive(false);
    write(std::move(response));
  }

  // Syntax errors, oversized requests, deadlines and closed connections: answer what can be
  // answered, then close.
  void answer_unreadable(const beast::error_code& error) {
    HttpRequest placeholder;
    placeholder.keep_alive(false);
    if (method_.empty()) method_ = "-";
    if (target_.empty()) target_ = "-";
    if (error == http::error::body_limit) {
      write(api_error_response(placeholder, 413, "PAYLOAD_TOO_LARGE", "The request body is too large."));
    } else if (error == http::error::header_limit) {
      write(api_error_response(placeholder, 431, "HEADERS_TOO_LARGE", "The request header is too large."));
    } else if (is_http_syntax_error(error)) {
      write(api_error_response(placeholder, 400, "BAD_REQUEST",
                               "Malformed HTTP request: " + error.message() + "."));
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored_);
    }
  }

  void write(HttpResponse response) {
    response_ = std::move(response);
    services_.log.record(method_, target_, response_.result_int(),
                         std::chrono::steady_clock::now() - started_);
    stream_.expires_after(limits_.transfer_deadline);
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&HttpSession::on_write, shared_from_this()));
  }

  void on_write(beast::error_code error, std::size_t) {
    if (error) return;
    if (!response_.keep_alive()) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored_);
      return;
    }
    method_.clear();
    target_.clear();
    read_head();
  }

  beast::tcp_stream stream_;
  HttpListener::Services services_;
  const ConnectionLimits limits_;
  ConnectionThreads::Authenticate authenticate_;
  bool authenticated_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpResponse response_;
  std::string method_;
  std::string target_;
  std::chrono::steady_clock::time_point started_;
  beast::error_code ignored_;
};

}  // namespace

Result<std::shared_ptr<HttpListener>> HttpListener::bind(asio::io_context& context, std::uint16_t port,
                                                         ConnectionLimits limits) {
  beast::error_code error;
  tcp::acceptor acceptor(context);
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), error);
  // Asio opens sockets without close-on-exec; no program the server starts may hold the port.
  if (!error) platform::close_on_exec(acceptor.native_handle());
  // A restarted server takes its port back while the old connections are still in TIME_WAIT.
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return failure("Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message());
  std::uint16_t bound_port = acceptor.local_endpoint(error).port();
  if (error) return failure("Cannot read the listening port: " + error.message());
  return std::shared_ptr<HttpListener>(new HttpListener(std::move(acceptor), bound_port, limits));
}

void HttpListener::start(Services services) {
  services_ = std::make_unique<Services>(services);
  asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->accept_next(); });
}

void HttpListener::close() {
  asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    self->acceptor_.close(ignored);
  });
}

void HttpListener::end_connections() { connections_.stop_all(); }

void HttpListener::accept_next() {
  acceptor_.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
    if (error) {
      self->retry_.expires_after(self->backoff_.after_failure());
      self->retry_.async_wait([self](beast::error_code waited) {
        if (!waited) self->accept_next();
      });
      return;
    }
    self->backoff_.after_success();
    socket.set_option(tcp::no_delay(true), error);
    if (!error) platform::close_on_exec(socket.native_handle());
    if (!error) {
      tcp::socket::native_handle_type handle = socket.release(error);
      if (!error) {
        self->connections_.launch(
            handle, [services = *self->services_, limits = self->limits_](
                        tcp::socket connection, ConnectionThreads::Authenticate authenticate) {
              std::make_shared<HttpSession>(std::move(connection), services, limits, std::move(authenticate))
                  ->start();
            });
      }
    }
    self->accept_next();
  });
}

}  // namespace kestrune::sidecar
