#include "sidecar/preview/preview_servers.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/subprocess.h"
#include "sidecar/files/confined_path.h"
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
constexpr std::chrono::seconds preview_idle_deadline{30};
constexpr std::string_view preview_index_page = "index.html";

bool equals_ignoring_case(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

std::optional<std::string> read_preview_file(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) return std::nullopt;
  return content;
}

// The file a page path names under the project path rule; a folder stands for its index page.
std::optional<std::pair<fs::path, std::string>> file_for(const fs::path& root, std::string_view raw_path) {
  auto relative = normalise_page_path(raw_path);
  if (!relative) return std::nullopt;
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
    std::unique_ptr<PreviewSite> site(new PreviewSite(folder));
    beast::error_code error;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    site->acceptor_.open(endpoint.protocol(), error);
    if (!error) platform::close_on_exec(site->acceptor_.native_handle());
    if (!error) site->acceptor_.bind(endpoint, error);
    if (!error) site->acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (!error) site->port_ = site->acceptor_.local_endpoint(error).port();
    if (error) return failure("Cannot start the preview server: " + error.message());
    site->accept_next();
    site->thread_ = std::thread([raw = site.get()] { raw->context_.run(); });
    return site;
  }

  // Open connections and the listening socket close as the context and the acceptor go.
  ~PreviewSite() {
    context_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const { return port_; }

  // Only the names a browser on this machine uses for the server: a page elsewhere whose name
  // was pointed at 127.0.0.1 cannot read the project through it.
  bool is_own_host(std::string_view host) const {
    const std::string port = ":" + std::to_string(port_);
    return equals_ignoring_case(host, "localhost" + port) || host == "127.0.0.1" + port;
  }

  HttpResponse respond(const HttpRequest& request) const {
    if (!is_own_host(request[http::field::host])) {
      return plain_response(request, 421, "This preview answers only at its own loopback address.\n");
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      HttpResponse refused = plain_response(request, 405, "The preview can only be read with GET or HEAD.\n");
      refused.set(http::field::allow, "GET, HEAD");
      return refused;
    }
    auto found = file_for(root_, split_target(request.target()).path);
    std::optional<std::string> content = found ? read_preview_file(found->first) : std::nullopt;
    if (!content) return plain_response(request, 404, "Not found.\n");
    HttpResponse response = make_response(request, 200, content_type_for(found->second), std::move(*content));
    response.set(http::field::cache_control, "no-cache");
    response.set("X-Content-Type-Options", "nosniff");
    if (request.method() == http::verb::head) {
      std::size_t length = response.body().size();
      response.body().clear();
      response.content_length(length);
    }
    return response;
  }

 private:
  class Session : public std::enable_shared_from_this<Session> {
   public:
    Session(tcp::socket socket, const PreviewSite& site) : stream_(std::move(socket)), site_(site) {}

    void read_next() {
      parser_.emplace();
      parser_->header_limit(preview_largest_header);
      parser_->body_limit(largest_body);
      stream_.expires_after(preview_idle_deadline);
      http::async_read(stream_, buffer_, *parser_,
                       beast::bind_front_handler(&Session::on_read, shared_from_this()));
    }

   private:
    void on_read(beast::error_code error, std::size_t) {
      if (error) {
        stream_.socket().shutdown(tcp::socket::shutdown_both, error);
        return;
      }
      response_ = site_.respond(parser_->get());
      stream_.expires_after(preview_idle_deadline);
      http::async_write(stream_, response_,
                        beast::bind_front_handler(&Session::on_write, shared_from_this()));
    }

    void on_write(beast::error_code error, std::size_t) {
      if (error) return;
      if (!response_.keep_alive()) {
        stream_.socket().shutdown(tcp::socket::shutdown_send, error);
        return;
      }
      read_next();
    }

    beast::tcp_stream stream_;
    const PreviewSite& site_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpResponse response_;
  };

  explicit PreviewSite(fs::path root) : root_(std::move(root)), acceptor_(context_) {}

  void accept_next() {
    acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (!error) {
        platform::close_on_exec(socket.native_handle());
        std::make_shared<Session>(std::move(socket), *this)->read_next();
      }
      accept_next();
    });
  }

  const fs::path root_;
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

PreviewServers::PreviewServers() = default;
PreviewServers::~PreviewServers() { stop_all(); }

Result<std::uint16_t> PreviewServers::start(const std::string& goal_id, const fs::path& folder) {
  std::lock_guard lock(mutex_);
  if (auto running = sites_.find(goal_id); running != sites_.end()) return running->second->port();
  auto site = PreviewSite::open(folder);
  if (!site) return std::unexpected(site.error());
  std::uint16_t port = (*site)->port();
  sites_.emplace(goal_id, std::move(*site));
  return port;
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
