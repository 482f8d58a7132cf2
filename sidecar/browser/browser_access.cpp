/*
 * Serves HTTPS on the loopback address and relays the requests of signed-in browsers to the
 * server's own plain HTTP port. Enabling loads the certificate, binds the port and starts one
 * thread, which runs the accept loop and the connections' handlers. A connection reads a request
 * head, checks its host, origin and session cookie in that order, then signs in, refuses or
 * forwards; after an ordinary answer it may read the next head, and after a WebSocket upgrade it
 * becomes a two-way byte tunnel. Connections share the session store, and disabling ends the
 * sessions, then stops and joins the thread.
 */
#include "sidecar/browser/browser_access.h"

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>

#include "platform/subprocess.h"
#include "sidecar/browser/browser_pages.h"
#include "sidecar/browser/self_signed_certificate.h"
#include "sidecar/http/accept_backoff.h"
#include "sidecar/http/http_types.h"
#include "sidecar/http/url.h"

namespace kestrune::sidecar {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view session_cookie_name = "kestrune_browser_session";
constexpr std::string_view sign_in_path = "/sign-in";
constexpr std::uint32_t browser_largest_header = 64 * 1024;
constexpr std::uint64_t largest_sign_in_body = 4 * 1024;
// The largest request body any route takes, and more than any page or asset the server answers.
constexpr std::uint64_t largest_request_body = 32 * 1024 * 1024;
constexpr std::uint64_t largest_response_body = 256 * 1024 * 1024;
constexpr std::size_t most_connections = 128;
constexpr auto handshake_deadline = std::chrono::seconds(10);
constexpr auto idle_deadline = std::chrono::seconds(120);
constexpr auto transfer_deadline = std::chrono::seconds(60);

// What every connection of one running listener shares.
struct Shared {
  // The port really bound, read back from the acceptor; the Host check compares against it.
  std::uint16_t port;
  std::uint16_t upstream_port;
  std::string internal_token;
  BrowserSessions& sessions;
  // Raised by a connection's constructor and lowered by its destructor, so it counts live objects;
  // the accept loop compares it with most_connections.
  std::atomic<std::size_t> connections{0};
};

// Looks through the first Cookie header, pair by pair. In "a=1; kestrune_browser_session=abc" the
// first pair is passed over, the blank before the second is dropped, and "abc" is returned.
std::optional<std::string> cookie_value(const http::request_header<>& head, std::string_view name) {
  auto header = head.find(http::field::cookie);
  if (header == head.end()) return std::nullopt;
  std::string_view rest = header->value();
  while (!rest.empty()) {
    std::string_view pair = rest.substr(0, rest.find(';'));
    rest = pair.size() < rest.size() ? rest.substr(pair.size() + 1) : std::string_view();
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The '=' must follow the name directly, or a longer cookie name that merely starts with this
    // one would match.
    if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
  }
  return std::nullopt;
}

bool changes_state(http::verb method) {
  return method != http::verb::get && method != http::verb::head && method != http::verb::options;
}

// One accepted client and the upstream connection made for its current request. Each pending
// handler holds a shared pointer to the object, so it lives as long as some operation is
// outstanding and is destroyed, closing its sockets, when a handler returns without starting
// another. The handlers run on the listener's single thread, so the members need no lock.
class BrowserConnection : public std::enable_shared_from_this<BrowserConnection> {
 public:
  BrowserConnection(tcp::socket socket, ssl::context& tls, Shared& shared)
      : client_(std::move(socket), tls),
        upstream_(client_.get_executor()),
        delay_(client_.get_executor()),
        shared_(shared) {
    ++shared_.connections;
  }
  ~BrowserConnection() { --shared_.connections; }

  void start() {
    beast::get_lowest_layer(client_).expires_after(handshake_deadline);
    client_.async_handshake(ssl::stream_base::server,
                            beast::bind_front_handler(&BrowserConnection::on_handshake, shared_from_this()));
  }

 private:
  void on_handshake(beast::error_code error) {
    if (!error) read_head();
  }

  void read_head() {
    // A parser takes one message only, so each request gets a new one. buffer_ is kept, because it
    // may already hold the first bytes of the next request.
    parser_.emplace();
    parser_->header_limit(browser_largest_header);
    // The limit is set once the head says what the request is; beast checks a declared length
    // against it while still reading the head.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::get_lowest_layer(client_).expires_after(idle_deadline);
    http::async_read_header(client_, buffer_, *parser_,
                            beast::bind_front_handler(&BrowserConnection::on_head, shared_from_this()));
  }

  bool host_allowed(const http::request_header<>& head) const {
    std::string_view host = head[http::field::host];
    std::string port = ":" + std::to_string(shared_.port);
    return host == "127.0.0.1" + port || host == "localhost" + port;
  }

  // A change must come from a page of this address; browsers name it in Origin.
  bool origin_allowed(const http::request_header<>& head) const {
    auto origin = head.find(http::field::origin);
    if (origin == head.end() || !changes_state(head.method())) return true;
    return origin->value() == "https://" + std::string(head[http::field::host]);
  }

  void on_head(beast::error_code error, std::size_t) {
    if (error) return;
    const auto& head = parser_->get();
    if (!host_allowed(head)) {
      refuse(403, "text/plain; charset=utf-8",
             "Browser access only answers requests addressed to its own loopback address and port.");
      return;
    }
    if (!origin_allowed(head)) {
      refuse(403, "text/plain; charset=utf-8", "This change must come from a page of browser access.");
      return;
    }
    RequestTarget target = split_target(head.target());
    // Sign-in comes before the session check because it is how a session is obtained. Its body
    // limit is far smaller, as the sender has not proved anything yet.
    if (target.path == sign_in_path && head.method() == http::verb::post) {
      read_body(largest_sign_in_body, &BrowserConnection::sign_in);
      return;
    }
    auto session = cookie_value(head, session_cookie_name);
    if (session && shared_.sessions.valid(*session)) {
      // Remembered so that a tunnel opened by this request can later tell that the sessions it was
      // admitted under have ended.
      generation_ = shared_.sessions.generation();
      if (beast::websocket::is_upgrade(head)) {
        HttpRequest request = parser_->release();
        forward(std::move(request), true);
        return;
      }
      read_body(largest_request_body, &BrowserConnection::forward_request);
      return;
    }
    if (!shared_.sessions.password_set()) {
      refuse(403, "text/html; charset=utf-8", password_needed_page());
      return;
    }
    refuse(401, "text/html; charset=utf-8", sign_in_page(""));
  }

  void read_body(std::uint64_t limit, void (BrowserConnection::*next)()) {
    // A declared length over the limit gets a 413 before any body is read, for example 5000 bytes
    // sent to sign-in, which takes 4096. A chunked body declares no length; it meets the parser's
    // limit during the read, and that error ends the connection without an answer.
    if (parser_->content_length() && *parser_->content_length() > limit) {
      refuse(413, "text/plain; charset=utf-8", "The request body is too large.");
      return;
    }
    parser_->body_limit(limit);
    beast::get_lowest_layer(client_).expires_after(transfer_deadline);
    http::async_read(client_, buffer_, *parser_,
                     [self = shared_from_this(), next](beast::error_code error, std::size_t) {
                       if (!error) ((*self).*next)();
                     });
  }

  void sign_in() {
    HttpRequest request = parser_->release();
    std::string password;
    // A body that does not decode, or has no password field, leaves the password empty and is
    // judged like any other attempt.
    if (auto form = decode_query(request.body())) {
      if (auto given = form->find("password"); given != form->end()) password = given->second;
    }
    beast::error_code unknown;
    tcp::endpoint client = beast::get_lowest_layer(client_).socket().remote_endpoint(unknown);
    BrowserSessions::SignIn outcome =
        shared_.sessions.sign_in(password, unknown ? std::string() : client.address().to_string());
    switch (outcome.outcome) {
      case BrowserSessions::Outcome::admitted: {
        // A 303 makes the browser fetch "/" with GET, so reloading the page does not send the
        // password again.
        HttpResponse response = page_response(303, "text/plain; charset=utf-8", "");
        response.set(http::field::location, "/");
        // HttpOnly keeps the session from page scripts, Secure keeps it off plain HTTP, and
        // SameSite=Strict stops other sites' pages from sending it along.
        response.set(http::field::set_cookie, std::string(session_cookie_name) + "=" + outcome.session +
                                                  "; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=" +
                                                  std::to_string(shared_.sessions.limits().lifetime.count()));
        answer(std::move(response), false);
        return;
      }
      case BrowserSessions::Outcome::wrong_password:
        // Guessing from one address gets slower with every guess; nobody else waits for it.
        delay_.expires_after(outcome.delay);
        // A timer is used instead of a sleep because one thread serves all connections. The
        // captured pointer is what keeps this connection alive during the wait.
        delay_.async_wait([self = shared_from_this()](beast::error_code error) {
          if (!error) self->refuse(401, "text/html; charset=utf-8", sign_in_page("Wrong password."));
        });
        return;
      case BrowserSessions::Outcome::no_password:
        refuse(403, "text/html; charset=utf-8", password_needed_page());
        return;
      case BrowserSessions::Outcome::unavailable:
        refuse(503, "text/plain; charset=utf-8", "The password cannot be checked right now.");
        return;
    }
  }

  void forward_request() { forward(parser_->release(), false); }

  // The request as the server's own listener takes it: its address, the internal token, and
  // none of the browser's cookies or origin (both were checked here).
  void forward(HttpRequest request, bool upgrade) {
    // Taken before the request's own keep-alive is cleared below, since it records what the
    // browser asked for on its side, independent of the upstream connection.
    client_keep_alive_ = !upgrade && request.keep_alive();
    request.erase(http::field::cookie);
    request.erase(http::field::origin);
    // set replaces whatever Authorization the browser sent, so the token that reaches the server
    // is the internal one.
    request.set(http::field::authorization, "Bearer " + shared_.internal_token);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(shared_.upstream_port));
    // Each ordinary request gets its own upstream connection, closed after the answer. An upgrade
    // is left alone, as its connection has to stay open for the tunnel.
    if (!upgrade) request.keep_alive(false);
    head_only_ = request.method() == http::verb::head;
    // Moved into a member because the asynchronous write refers to the message until it completes.
    request_ = std::move(request);
    // One deadline covers connecting, sending and reading the answer together, as none of those
    // steps renews it.
    upstream_.expires_after(transfer_deadline);
    upstream_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), shared_.upstream_port),
                            [self = shared_from_this(), upgrade](beast::error_code error) {
                              if (error) {
                                self->refuse(502, "text/plain; charset=utf-8",
                                             "The server is not answering.");
                                return;
                              }
                              http::async_write(self->upstream_, self->request_,
                                                [self, upgrade](beast::error_code written, std::size_t) {
                                                  if (written) return self->close();
                                                  if (upgrade) {
                                                    self->read_upgrade_answer();
                                                  } else {
                                                    self->read_answer();
                                                  }
                                                });
                            });
  }

  // Collects the whole answer in memory before passing it on, so the browser sees nothing until
  // the server has finished. An answer over the limit or past the deadline closes the connection
  // instead.
  void read_answer() {
    response_parser_.emplace();
    response_parser_->body_limit(largest_response_body);
    // An answer to HEAD may declare a Content-Length but carries no body; without this the parser
    // would wait for bytes that never come.
    response_parser_->skip(head_only_);
    http::async_read(upstream_, upstream_buffer_, *response_parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       if (error) return self->close();
                       HttpResponse response = self->response_parser_->release();
                       // Closed here so that the next request on a kept-alive client connection
                       // can connect the same stream again.
                       self->upstream_.socket().close(self->ignored_);
                       // The payload is not prepared again: the server's headers already describe
                       // it, and recomputing would turn the Content-Length of a HEAD answer into
                       // 0.
                       self->answer(std::move(response), self->client_keep_alive_, false);
                     });
  }

  // Reads the head only. After a 101 the bytes that follow are no longer HTTP; those that arrived
  // with the head stay in upstream_buffer_ for start_tunnel to deliver.
  void read_upgrade_answer() {
    upgrade_parser_.emplace();
    http::async_read_header(upstream_, upstream_buffer_, *upgrade_parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) return self->close();
                              self->upgrade_answer_ = self->upgrade_parser_->release();
                              bool switched =
                                  self->upgrade_answer_.result() == http::status::switching_protocols;
                              beast::get_lowest_layer(self->client_).expires_after(transfer_deadline);
                              http::async_write(self->client_, self->upgrade_answer_,
                                                [self, switched](beast::error_code written, std::size_t) {
                                                  if (written || !switched) return self->close();
                                                  self->start_tunnel();
                                                });
                            });
  }

  // After the upgrade the bytes go through unchanged both ways, with whatever each side had
  // already sent; a new password closes the tunnel.
  void start_tunnel() {
    // A WebSocket may be silent for a long time, so the deadlines set for the handshake must not
    // cut it off.
    beast::get_lowest_layer(client_).expires_never();
    upstream_.expires_never();
    auto self = shared_from_this();
    // The early bytes are copied into strings that the handlers own, which keeps them alive until
    // written. Each pump starts only after its write completes, so the early bytes go first and no
    // two writes on one stream overlap. An empty string simply leads straight to the pump.
    auto to_client = std::make_shared<std::string>(beast::buffers_to_string(upstream_buffer_.data()));
    auto to_upstream = std::make_shared<std::string>(beast::buffers_to_string(buffer_.data()));
    upstream_buffer_.consume(upstream_buffer_.size());
    buffer_.consume(buffer_.size());
    asio::async_write(client_, asio::buffer(*to_client),
                      [self, to_client](beast::error_code error, std::size_t) {
                        if (error) return self->close();
                        self->pump_to_client();
                      });
    asio::async_write(upstream_, asio::buffer(*to_upstream),
                      [self, to_upstream](beast::error_code error, std::size_t) {
                        if (error) return self->close();
                        self->pump_to_upstream();
                      });
  }

  // Consulted after each read in either direction, so the tunnel ends with the first bytes to
  // arrive after the generation changes, and those bytes are dropped.
  bool session_ended() const { return shared_.sessions.generation() != generation_; }

  // The next read starts only when the previous bytes are written, so one fixed buffer is enough
  // and a slow browser slows the server's side instead of filling memory.
  void pump_to_client() {
    upstream_.async_read_some(asio::buffer(from_upstream_),
                              [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                                if (error || self->session_ended()) return self->close();
                                asio::async_write(self->client_, asio::buffer(self->from_upstream_, bytes),
                                                  [self](beast::error_code written, std::size_t) {
                                                    if (written) return self->close();
                                                    self->pump_to_client();
                                                  });
                              });
  }

  // The mirror of pump_to_client, with a buffer of its own because both directions are under way
  // at once. When either fails it closes both sockets, which makes the other's pending operation
  // fail too and lets go of the connection.
  void pump_to_upstream() {
    client_.async_read_some(asio::buffer(from_client_),
                            [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                              if (error || self->session_ended()) return self->close();
                              asio::async_write(self->upstream_, asio::buffer(self->from_client_, bytes),
                                                [self](beast::error_code written, std::size_t) {
                                                  if (written) return self->close();
                                                  self->pump_to_upstream();
                                                });
                            });
  }

  HttpResponse page_response(unsigned status, std::string_view content_type, std::string body) const {
    // The 11 is how Beast writes HTTP/1.1.
    HttpResponse response(static_cast<http::status>(status), 11);
    response.set(http::field::server, "kestrune-server");
    response.set(http::field::content_type, content_type);
    response.set(http::field::cache_control, "no-store");
    // The pages may use inline styles and post their form back here, and load nothing else.
    // form-action is named because default-src does not govern it.
    response.set("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    response.set("X-Frame-Options", "DENY");
    response.body() = std::move(body);
    return response;
  }

  // The body, if any, stays unread, so the connection ends after the answer.
  void refuse(unsigned status, std::string_view content_type, std::string body) {
    answer(page_response(status, content_type, std::move(body)), false);
  }

  // Sends the answer from response_, which has to outlive the write, then either closes or goes
  // back to read_head for the connection's next request. prepare is false for relayed answers,
  // whose length headers are already set.
  void answer(HttpResponse response, bool keep_alive, bool prepare = true) {
    response_ = std::move(response);
    response_.keep_alive(keep_alive);
    if (prepare) response_.prepare_payload();
    beast::get_lowest_layer(client_).expires_after(transfer_deadline);
    http::async_write(client_, response_,
                      [self = shared_from_this(), keep_alive](beast::error_code error, std::size_t) {
                        if (error || !keep_alive) return self->close();
                        self->read_head();
                      });
  }

  // Closes both sockets without a TLS closing exchange; operations still pending then finish with
  // an error. The two halves of a tunnel may each call it, and errors from a socket already closed
  // are ignored.
  void close() {
    beast::get_lowest_layer(client_).socket().close(ignored_);
    upstream_.socket().close(ignored_);
  }

  beast::ssl_stream<beast::tcp_stream> client_;
  beast::tcp_stream upstream_;
  asio::steady_timer delay_;
  Shared& shared_;
  beast::flat_buffer buffer_;
  beast::flat_buffer upstream_buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response_parser<http::string_body>> response_parser_;
  std::optional<http::response_parser<http::empty_body>> upgrade_parser_;
  HttpRequest request_;
  HttpResponse response_;
  http::response<http::empty_body> upgrade_answer_;
  std::array<char, 16 * 1024> from_client_{};
  std::array<char, 16 * 1024> from_upstream_{};
  std::uint64_t generation_ = 0;
  bool client_keep_alive_ = false;
  bool head_only_ = false;
  beast::error_code ignored_;
};

}  // namespace

// Declared so that what connections refer to (the shared state, the TLS settings) outlives the
// context, whose destruction ends the connections still open.
struct BrowserAccess::Running {
  std::unique_ptr<Shared> shared;
  ssl::context tls{ssl::context::tls_server};
  // The hint of 1 tells Asio that a single thread runs this context.
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  asio::steady_timer retry{context};
  AcceptBackoff backoff;
  std::thread thread;

  void accept_next() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (error) {
        // A failure such as running out of file descriptors would come back at once, so accepting
        // again without a pause would spin the thread.
        retry.expires_after(backoff.after_failure());
        retry.async_wait([this](beast::error_code waited) {
          if (!waited) accept_next();
        });
        return;
      }
      backoff.after_success();
      // Past the limit the socket is closed by going out of scope, without an answer, and
      // accepting goes on.
      if (shared->connections < most_connections) {
        // Keeps programs the server starts from inheriting the browser's socket, which would hold
        // it open after this side closes it.
        platform::close_on_exec(socket.native_handle());
        std::make_shared<BrowserConnection>(std::move(socket), tls, *shared)->start();
      }
      accept_next();
    });
  }
};

// Unset and empty both mean the default port. Otherwise the text must be digits alone with a value
// from 1 to 65535, so "0", "+80" and " 80" are refused.
Result<std::uint16_t> resolve_browser_access_port(const char* variable) {
  if (variable == nullptr || *variable == '\0') return default_browser_access_port;
  std::string_view text(variable);
  unsigned long port = 0;
  for (char c : text) {
    // Checking the value before multiplying keeps it from overflowing on long input: "655360"
    // reaches 65536 after five digits and is refused at the sixth. "65536" itself ends the loop
    // and is caught by the check below.
    if (c < '0' || c > '9' || port > 65535)
      return failure("KESTRUNE_BROWSER_ACCESS_PORT is not a port: " + std::string(text));
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port == 0 || port > 65535)
    return failure("KESTRUNE_BROWSER_ACCESS_PORT is not a port: " + std::string(text));
  return static_cast<std::uint16_t>(port);
}

BrowserAccess::BrowserAccess(BrowserAccessSettings settings, BrowserSessions::StoredHash stored_hash)
    : settings_(std::move(settings)), sessions_(std::move(stored_hash)) {}

BrowserAccess::~BrowserAccess() { disable(); }

// Enabling twice does nothing the second time. Everything is built in a local Running that becomes
// running_ only once all steps succeed, so a failure part-way releases what was opened and leaves
// access off.
Result<void> BrowserAccess::enable() {
  std::lock_guard lock(mutex_);
  if (running_) return {};
  auto files = ensure_self_signed_certificate(settings_.certificate_folder);
  if (!files) return failure(files.error());

  auto running = std::make_unique<Running>();
  beast::error_code error;
  running->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                               ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                           error);
  if (!error) running->tls.use_certificate_chain_file(files->certificate.string(), error);
  if (!error) running->tls.use_private_key_file(files->private_key.string(), ssl::context::pem, error);
  if (error) return failure("Cannot load the browser-access certificate: " + error.message());

  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), settings_.port);
  running->acceptor.open(endpoint.protocol(), error);
  if (!error) platform::close_on_exec(running->acceptor.native_handle());
  // Must precede bind to have an effect; it lets access be enabled again soon after being
  // disabled, while old connections still linger in the system.
  if (!error) running->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) running->acceptor.bind(endpoint, error);
  if (!error) running->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    return failure("Browser access cannot use port " + std::to_string(settings_.port) +
                   " on 127.0.0.1: " + error.message());
  }
  std::uint16_t bound = running->acceptor.local_endpoint(error).port();
  if (error) return failure("Cannot read the browser-access port: " + error.message());

  running->shared.reset(new Shared{bound, settings_.upstream_port, settings_.internal_token, sessions_});
  // Queued before the thread starts, because run returns at once when the context has no work.
  running->accept_next();
  // The object stays where it is when its unique_ptr is moved below, so this pointer holds until
  // disable, which joins the thread before destroying it.
  Running* started = running.get();
  running->thread = std::thread([started] {
    // An exception thrown by a handler leaves run; it is logged and run is entered again, so the
    // other connections carry on. A normal return, as after stop, ends the thread.
    for (;;) {
      try {
        started->context.run();
        return;
      } catch (const std::exception& failure) {
        std::cerr << "kestrune-server: browser access: " << failure.what() << '\n';
      }
    }
  });
  running_ = std::move(running);
  return {};
}

void BrowserAccess::disable() {
  std::unique_ptr<Running> running;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but stopped outside it, so enabled and port need not wait for the
    // join and already report access as off.
    running = std::move(running_);
  }
  if (!running) return;
  sessions_.end_all();
  running->context.stop();
  // Once the thread has ended no handler can be running, so the acceptor, the context and the
  // connections left in it can be destroyed from this thread.
  if (running->thread.joinable()) running->thread.join();
  beast::error_code ignored;
  running->acceptor.close(ignored);
}

bool BrowserAccess::enabled() const {
  std::lock_guard lock(mutex_);
  return running_ != nullptr;
}

std::uint16_t BrowserAccess::port() const {
  std::lock_guard lock(mutex_);
  return running_ ? running_->shared->port : 0;
}

}  // namespace kestrune::sidecar
