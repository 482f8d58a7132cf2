// Plain HTTP requests from the host (libcurl): the process-wide shared client and one-off clients.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::platform {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // sent as given
  std::string url;
  HeaderFields headers;  // added as they are, never merged or replaced
  std::optional<std::string> body;
  // A longer answer body is refused instead of kept in memory.
  std::optional<std::size_t> max_body_bytes;
};

struct HttpAnswer {
  std::uint16_t status = 0;
  HeaderFields headers;  // names in lower case, in the answer's order
  std::string body;      // raw bytes
};

struct HttpFailure {
  enum class Stage { send, body } stage;
  std::string description;
};

struct HttpClientSettings {
  std::optional<long> total_timeout_ms;
  std::optional<long> connect_timeout_ms;
  // A transfer that moves no byte for this long fails: a connect time-out alone ends nothing once
  // connected.
  std::optional<long> stall_timeout_ms;
  long max_idle_connections = 5;
  bool use_proxy = true;
  bool share_connections = false;
  // A PEM file of the certificate authorities to trust instead of the system's store (tests).
  std::optional<std::string> ca_file;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Safe from many threads at once.
  std::expected<HttpAnswer, HttpFailure> send(const HttpRequest& request) const;

 private:
  struct Shared;
  HttpClientSettings settings_;
  // Tells the clients apart for the handles that sharing clients keep per thread.
  std::uint64_t id_;
  std::unique_ptr<Shared> shared_;
};

// True when the URL parses and names exactly that host and port.
bool url_has_host_and_port(const std::string& url, std::string_view host, std::uint16_t port);

inline constexpr long default_stall_timeout_ms = 60'000;

// The one client for sidecar and sign-in requests: 90 s in all, 5 s to connect, 60 s without a byte,
// idle connections reused, no proxy. Built on first use.
const HttpClient& shared_http_client();

// A client for one call: no total or connect time-out, 60 s without a byte, the system's proxy
// settings.
std::unique_ptr<HttpClient> default_http_client(long stall_timeout_ms = default_stall_timeout_ms);

}  // namespace kestrune::platform
