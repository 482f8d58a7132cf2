#include "sidecar/preview/preview_servers.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <optional>
#include <thread>
#include <variant>

#include "platform/subprocess.h"
#include "platform/unique_fd.h"
#include "sidecar/files/confined_path.h"
#include "sidecar/http/accept_backoff.h"
#include "sidecar/http/byte_range.h"
#include "sidecar/http/file_range_body.h"
#include "sidecar/http/http_responses.h"
#include "sidecar/http/static_pages.h"
#include "sidecar/http/url.h"

namespace kestrune::sidecar {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint32_t preview_largest_header = 16 * 1024;
// GET and HEAD carry no body; anything larger is not a request this server answers.
constexpr std::uint64_t largest_body = 16 * 1024;
// A request head must come within this, as on the main listener, and an answer must be taken.
constexpr std::chrono::seconds head_deadline{10};
// For each piece of an answer, not the whole: a large file to a reader that keeps taking it is
// not cut off, while a reader that stops is.
constexpr std::chrono::seconds preview_transfer_deadline{60};
// Far more than a browser opens to one site.
constexpr std::size_t preview_most_connections = 64;
// A preview nobody has asked anything of for this long stops.
constexpr std::chrono::minutes idle_limit{30};
constexpr std::string_view preview_index_page = "index.html";
constexpr std::string_view key_parameter = "key";

bool equals_ignoring_case(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool preview_equal_in_constant_time(std::string_view left, std::string_view right) {
  return left.size() == right.size() && !left.empty() &&
         sodium_memcmp(left.data(), right.data(), left.size()) == 0;
}

std::string random_key() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, bytes.size() * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data());
}

using PreviewFileResponse = http::response<FileRangeBody>;
using PreviewAnswer = std::variant<HttpResponse, PreviewFileResponse>;

struct PreviewFile {
  platform::UniqueFd descriptor;
  std::uint64_t size = 0;
};

// A regular file only, and not a link put in its place after it was confined. Non-blocking, so a
// FIFO cannot hold the open.
std::optional<PreviewFile> open_preview_file(const fs::path& file) {
  platform::UniqueFd descriptor(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (!descriptor.valid() || ::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode))
    return std::nullopt;
  return PreviewFile{std::move(descriptor), static_cast<std::uint64_t>(status.st_size)};
}

// The file, or the one part of it that the request's Range asks for, streamed from its descriptor.
PreviewAnswer preview_file_answer(const HttpRequest& request, PreviewFile opened,
                                  std::string_view content_type) {
  RequestedRange range;
  // If-Range asks for a part only of the version it names; these files carry no validator, so
  // the answer is the whole file.
  auto range_field = request.find(http::field::range);
  if (range_field != request.end() && request.find(http::field::if_range) == request.end())
    range = requested_range(range_field->value(), opened.size);
  const std::string size = std::to_string(opened.size);
  if (range.kind == RequestedRange::Kind::unsatisfiable) {
    HttpResponse refused = plain_response(request, 416, "The range lies outside the file.\n");
    refused.set(http::field::content_range, "bytes */" + size);
    return refused;
  }
  const bool part = range.kind == RequestedRange::Kind::part;
  const std::uint64_t first = part ? range.first : 0;
  const std::uint64_t length = part ? range.length : opened.size;
  HttpResponse head = make_response(request, part ? 206 : 200, content_type, {});
  head.set(http::field::cache_control, "no-cache");
  head.set("X-Content-Type-Options", "nosniff");
  head.set(http::field::accept_ranges, "bytes");
  if (part)
    head.set(http::field::content_range,
             "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" + size);
  head.content_length(length);
  if (request.method() == http::verb::head) return head;
  PreviewFileResponse response(std::move(head.base()));
  response.body() = {std::move(opened.descriptor), first, length};
  return response;
}

// Dot-files and dot-folders (".git", ".env", ".kestrune", ...) hold what a page never needs:
// credentials, history, the tools' own state.
bool names_a_dot_entry(std::string_view relative) {
  for (std::size_t at = 0; at < relative.size();) {
    if (relative[at] == '.') return true;
    std::size_t slash = relative.find('/', at);
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return false;
}

// The file a page path names under the project path rule; a folder stands for its index page.
std::optional<std::pair<fs::path, std::string>> file_for(const fs::path& root, std::string_view raw_path) {
  auto relative = normalise_page_path(raw_path);
  if (!relative || names_a_dot_entry(*relative)) return std::nullopt;
  std::string name = relative->empty() ? std::string(preview_index_page) : std::move(*relative);
  auto file = confined_path(root, name);
  if (!file) return std::nullopt;
  std::error_code error;
  if (fs::is_directory(*file, error)) {
    name += "/" + std::string(preview_index_page);
    file = confined_path(root, name);
    if (!file) return std::nullopt;
  }
  return std::pair{*file, name};
}

}  // namespace

class PreviewSite {
 public:
  static Result<std::unique_ptr<PreviewSite>> open(const fs::path& folder) {
    if (sodium_init() < 0) return failure("libsodium could not be initialised");
    std::unique_ptr<PreviewSite> site(new PreviewSite(folder));
    beast::error_code error;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    site->acceptor_.open(endpoint.protocol(), error);
    if (!error) platform::close_on_exec(site->acceptor_.native_handle());
    if (!error) site->acceptor_.bind(endpoint, error);
    if (!error) site->acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (!error) site->port_ = site->acceptor_.local_endpoint(error).port();
    if (error) return failure("Cannot start the preview server: " + error.message());
    site->cookie_name_ = "kestrune_preview_" + std::to_string(site->port_);
    site->accept_next();
    site->watch_idleness();
    site->thread_ = std::thread([raw = site.get()] { raw->context_.run(); });
    return site;
  }

  // Open connections and the listening socket close as the context and the acceptor go.
  ~PreviewSite() {
    context_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const { return port_; }
  const std::string& key() const { return key_; }
  // Stopped after its idle time; a new start makes a new one.
  bool stopped() const { return stopped_; }

  // Only the names a browser on this machine uses for the server: a page elsewhere whose name
  // was pointed at 127.0.0.1 cannot read the project through it.
  bool is_own_host(std::string_view host) const {
    const std::string port = ":" + std::to_string(port_);
    return equals_ignoring_case(host, "localhost" + port) || host == "127.0.0.1" + port;
  }

  bool has_key_cookie(const HttpRequest& request) const {
    for (auto [field, end] = request.equal_range(http::field::cookie); field != end; ++field) {
      std::string_view cookies = field->value();
      while (!cookies.empty()) {
        std::size_t separator = cookies.find(';');
        std::string_view pair = cookies.substr(0, separator);
        cookies = separator == std::string_view::npos ? std::string_view() : cookies.substr(separator + 1);
        while (pair.starts_with(' ')) pair.remove_prefix(1);
        std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == cookie_name_ &&
            preview_equal_in_constant_time(pair.substr(equals + 1), key_))
          return true;
      }
    }
    return false;
  }

  PreviewAnswer respond(const HttpRequest& request) const {
    if (!is_own_host(request[http::field::host])) {
      return plain_response(request, 421, "This preview answers only at its own loopback address.\n");
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      HttpResponse refused = plain_response(request, 405, "The preview can only be read with GET or HEAD.\n");
      refused.set(http::field::allow, "GET, HEAD");
      return refused;
    }
    RequestTarget target = split_target(request.target());
    if (target.query) {
      auto values = decode_query(*target.query);
      auto key = values ? values->find(key_parameter) : QueryValues::const_iterator();
      if (values && key != values->end() && preview_equal_in_constant_time(key->second, key_)) {
        // The key leaves the address bar at once; the cookie carries it from here on. Lax, so
        // that it comes with the first page, opened from another site's window.
        HttpResponse moved = plain_response(request, 303, "See the preview.\n");
        moved.set(http::field::location, target.path.empty() ? "/" : std::string(target.path));
        moved.set(http::field::set_cookie, cookie_name_ + "=" + key_ + "; HttpOnly; SameSite=Lax; Path=/");
        moved.set(http::field::cache_control, "no-store");
        return moved;
      }
    }
    if (!has_key_cookie(request))
      return plain_response(request, 403, "Open the preview from Kestrune: this address needs its key.\n");
    auto found = file_for(root_, target.path);
    std::optional<PreviewFile> opened = found ? open_preview_file(found->first) : std::nullopt;
    if (!opened) return plain_response(request, 404, "Not found.\n");
    return preview_file_answer(request, std::move(*opened), content_type_for(found->second));
  }

 private:
  class Session : public std::enable_shared_from_this<Session> {
   public:
    Session(tcp::socket socket, PreviewSite& site) : stream_(std::move(socket)), site_(site) {
      ++site_.open_sessions_;
    }
    ~Session() { --site_.open_sessions_; }

    void read_next() {
      parser_.emplace();
      parser_->header_limit(preview_largest_header);
      parser_->body_limit(largest_body);
      stream_.expires_after(head_deadline);
      http::async_read(stream_, buffer_, *parser_,
                       beast::bind_front_handler(&Session::on_read, shared_from_this()));
    }

   private:
    void on_read(beast::error_code error, std::size_t) {
      if (error) {
        stream_.socket().shutdown(tcp::socket::shutdown_both, error);
        return;
      }
      site_.last_request_ = std::chrono::steady_clock::now();
      answer_ = site_.respond(parser_->get());
      std::visit([this](auto& response) { send(response); }, answer_);
    }

    template <class Body>
    void send(http::response<Body>& response) {
      keep_alive_ = response.keep_alive();
      send_piece(std::make_shared<http::response_serializer<Body>>(response));
    }

    template <class Body>
    void send_piece(std::shared_ptr<http::response_serializer<Body>> serializer) {
      stream_.expires_after(preview_transfer_deadline);
      auto& sending = *serializer;
      http::async_write_some(stream_, sending,
                             [self = shared_from_this(), serializer = std::move(serializer)](
                                 beast::error_code error, std::size_t) mutable {
                               if (error) return;
                               // A file still on its way keeps the preview from counting as idle.
                               self->site_.last_request_ = std::chrono::steady_clock::now();
                               if (!serializer->is_done()) {
                                 self->send_piece(std::move(serializer));
                                 return;
                               }
                               serializer.reset();
                               self->answered();
                             });
    }

    void answered() {
      // Closes the file as soon as it is sent.
      answer_ = HttpResponse{};
      if (!keep_alive_) {
        beast::error_code error;
        stream_.socket().shutdown(tcp::socket::shutdown_send, error);
        return;
      }
      read_next();
    }

    beast::tcp_stream stream_;
    PreviewSite& site_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    PreviewAnswer answer_;
    bool keep_alive_ = false;
  };

  explicit PreviewSite(fs::path root)
      : root_(std::move(root)), key_(random_key()), acceptor_(context_), retry_(context_), idle_(context_) {}

  // Runs on the site's thread only, as everything below does.
  void accept_next() {
    acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (error) {
        retry_.expires_after(backoff_.after_failure());
        retry_.async_wait([this](beast::error_code waited) {
          if (!waited) accept_next();
        });
        return;
      }
      backoff_.after_success();
      // Beyond the cap a connection is closed at once, so held connections cannot use up the
      // server's descriptors.
      if (open_sessions_ < preview_most_connections) {
        platform::close_on_exec(socket.native_handle());
        std::make_shared<Session>(std::move(socket), *this)->read_next();
      }
      accept_next();
    });
  }

  void watch_idleness() {
    idle_.expires_after(std::chrono::minutes(1));
    idle_.async_wait([this](beast::error_code error) {
      if (error) return;
      if (std::chrono::steady_clock::now() - last_request_ < idle_limit) {
        watch_idleness();
        return;
      }
      stopped_ = true;
      context_.stop();
    });
  }

  const fs::path root_;
  const std::string key_;
  std::string cookie_name_;
  // Before the context: sessions still in it count themselves out as it goes.
  std::size_t open_sessions_ = 0;
  std::chrono::steady_clock::time_point last_request_ = std::chrono::steady_clock::now();
  std::atomic<bool> stopped_ = false;
  AcceptBackoff backoff_;
  asio::io_context context_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  asio::steady_timer idle_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

PreviewServers::PreviewServers() = default;
PreviewServers::~PreviewServers() { stop_all(); }

Result<PreviewServers::Address> PreviewServers::start(const std::string& goal_id, const fs::path& folder) {
  std::unique_ptr<PreviewSite> ended;
  std::lock_guard lock(mutex_);
  if (auto running = sites_.find(goal_id); running != sites_.end()) {
    if (!running->second->stopped()) return Address{running->second->port(), running->second->key()};
    ended = std::move(running->second);
    sites_.erase(running);
  }
  auto site = PreviewSite::open(folder);
  if (!site) return std::unexpected(site.error());
  Address address{(*site)->port(), (*site)->key()};
  sites_.emplace(goal_id, std::move(*site));
  return address;
}

void PreviewServers::stop(const std::string& goal_id) {
  std::unique_ptr<PreviewSite> stopping;
  std::lock_guard lock(mutex_);
  if (auto running = sites_.find(goal_id); running != sites_.end()) {
    stopping = std::move(running->second);
    sites_.erase(running);
  }
}

void PreviewServers::stop_all() {
  std::map<std::string, std::unique_ptr<PreviewSite>> stopping;
  {
    std::lock_guard lock(mutex_);
    stopping.swap(sites_);
  }
  // Each site joins its thread as it goes.
  stopping.clear();
}

}  // namespace kestrune::sidecar
