/*
 * Sends blocking HTTP requests through libcurl. send checks the header fields, picks a handle,
 * sets its options and runs the transfer, during which the callbacks fill a Transfer on the
 * caller's stack. A sharing client keeps connections and DNS results in a curl share and reuses
 * one handle per thread; other clients make a handle for each request. Size and stall limits are
 * enforced inside the callbacks, which abort the transfer and leave a flag that send turns into a
 * readable error.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>

#include "common/ascii.h"

namespace kestrune::platform {
namespace {

void ensure_curl_initialised() {
  static std::once_flag once;
  // Global set-up must precede the first handle, and clients may be built on several threads at
  // once, so call_once makes the others wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_token_character(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Header fields the page sends are checked here: libcurl would pass a line feed through as is.
std::optional<std::string> invalid_header(const std::string& name, const std::string& value) {
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_character(c); })) {
    return "invalid HTTP header name: " + name;
  }
  // A carriage return or line feed would end this field and begin another one, and a zero byte
  // would cut the text short when it is passed on as a C string.
  if (std::any_of(value.begin(), value.end(),
                  [](unsigned char c) { return c == '\r' || c == '\n' || c == 0; })) {
    return "invalid HTTP header value for " + name;
  }
  return std::nullopt;
}

// The state of one request, reached by the callbacks through their user pointer. It must stay at
// the same address until curl_easy_perform returns.
struct Transfer {
  HttpAnswer answer;
  bool headers_complete = false;
  std::optional<std::size_t> max_body_bytes;
  bool too_large = false;
  std::optional<std::chrono::milliseconds> stall_timeout;
  curl_off_t bytes_moved = 0;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  bool stalled = false;
};

// Called by libcurl about once a second and whenever data moves.
int watch_progress(void* user, curl_off_t received, curl_off_t, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  // Both directions count, so a slow upload is progress too. The clock starts when the Transfer is
  // made, so connecting and waiting for the first byte also use up the stall time.
  if (received + sent != transfer->bytes_moved) {
    transfer->bytes_moved = received + sent;
    transfer->last_progress = now;
    return 0;
  }
  if (transfer->stall_timeout && now - transfer->last_progress > *transfer->stall_timeout) {
    transfer->stalled = true;
    // A non-zero result makes libcurl abort the transfer; the flag lets send tell this from other
    // aborts.
    return 1;
  }
  return 0;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // libcurl passes one header line per call, without a terminating zero, so the length has to come
  // from size * count.
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 100 Continue, say): the fields so far belong to an earlier answer.
    transfer->answer.headers.clear();
    transfer->headers_complete = false;
  } else if (line.empty()) {
    // The blank line ends the fields. From here on a failure is reported as one of the body stage.
    transfer->headers_complete = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name = ascii_lowercase(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Repeated fields are appended, not merged, so several set-cookie lines all survive in their
    // order.
    transfer->answer.headers.emplace_back(std::move(name), std::string(value));
  }
  return size * count;
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // The test runs before the append, so the body never exceeds the limit. With a limit of 10 and 8
  // bytes held, a block of 3 would make 11 and is refused whole.
  if (transfer->max_body_bytes && transfer->answer.body.size() + size * count > *transfer->max_body_bytes) {
    transfer->too_large = true;
    return 0;  // libcurl ends the transfer
  }
  transfer->answer.body.append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A sharing client's handle on one thread. Options that stay the same between requests are set once:
// after a plain GET (no body, no size limit) the next plain GET of the same client only sets its own
// per-request options; anything else starts from a reset handle.
struct ReusedHandle {
  std::unique_ptr<CURL, CurlDeleter> handle{curl_easy_init()};
  // An id is compared and not an address, because a later client could be built at the address of
  // a destroyed one.
  std::uint64_t configured_for = 0;  // the client whose options it holds; 0 for none
  bool after_plain_get = false;
};

bool is_plain_get(const HttpRequest& request) {
  // A body or a size limit sets options that would linger on the handle and affect the next
  // request, so such requests do not count as plain.
  return request.method == "GET" && !request.body && !request.max_body_bytes;
}

std::uint64_t next_client_id() {
  static std::atomic<std::uint64_t> last{0};
  // The increment comes first, so ids start at 1 and 0 stays free to mean that no client has
  // configured the handle.
  return ++last;
}

}  // namespace

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by the value libcurl passes, so DNS lookups
  // and connection handling do not block each other.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

HttpClient::HttpClient(HttpClientSettings settings) : settings_(settings), id_(next_client_id()) {
  ensure_curl_initialised();
  if (!settings_.share_connections) return;
  shared_ = std::make_unique<Shared>();
  shared_->share = curl_share_init();
  // Without a share the client still works: send sees the null pointer and makes a handle for each
  // request.
  if (shared_->share == nullptr) return;
  // The lock functions are set before any handle joins the share, since several threads' handles
  // will use it at the same time.
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

HttpClient::~HttpClient() {
  if (shared_ && shared_->share) curl_share_cleanup(shared_->share);
}

std::expected<HttpAnswer, HttpFailure> HttpClient::send(const HttpRequest& request) const {
  const auto send_failure = [](std::string description) {
    return std::unexpected(HttpFailure{HttpFailure::Stage::send, std::move(description)});
  };
  curl_slist* raw_headers = nullptr;
  bool content_type_given = false;
  for (const auto& [name, value] : request.headers) {
    if (const auto problem = invalid_header(name, value)) {
      // The list has no owner until header_list takes it below, so this early return has to free
      // it by hand.
      curl_slist_free_all(raw_headers);
      return send_failure(*problem);
    }
    content_type_given = content_type_given || ascii_lowercase(name) == "content-type";
    // "Name;" is libcurl's way of sending a field with an empty value.
    raw_headers = curl_slist_append(raw_headers, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  // The host adds no fields of its own: no form content type for bodies, no 100-continue wait.
  if (!content_type_given) raw_headers = curl_slist_append(raw_headers, "Content-Type:");
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  // libcurl does not copy the list, so it must live until the transfer has ended.
  std::unique_ptr<curl_slist, CurlDeleter> header_list(raw_headers);

  // A sharing client keeps one handle per thread: making a handle costs more than a whole request
  // on loopback, and its connections live in the share anyway. Other clients make a handle per
  // request, so nothing of theirs outlives the call.
  std::unique_ptr<CURL, CurlDeleter> own_handle;
  CURL* curl = nullptr;
  bool configured = false;
  if (shared_ && shared_->share) {
    thread_local ReusedHandle reused;
    curl = reused.handle.get();
    if (curl != nullptr) {
      // All three conditions are needed: the options are this client's, the last request left
      // nothing extra behind, and this one adds nothing. A GET after a GET skips the set-up; a GET
      // after a POST starts from a reset handle.
      configured = reused.configured_for == id_ && reused.after_plain_get && is_plain_get(request);
      if (!configured) curl_easy_reset(curl);
      reused.configured_for = id_;
      reused.after_plain_get = is_plain_get(request);
    }
  } else {
    own_handle.reset(curl_easy_init());
    curl = own_handle.get();
  }
  if (curl == nullptr) return send_failure("cannot create an HTTP request");

  if (!configured) {
    // Requests run on many threads, and libcurl must not use process-wide signals for its
    // time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collect_header);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, settings_.max_idle_connections);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &watch_progress);
    // Progress reports are off by default; without this line watch_progress would not run and no
    // stall would be noticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (settings_.total_timeout_ms) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, *settings_.total_timeout_ms);
    if (settings_.connect_timeout_ms)
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, *settings_.connect_timeout_ms);
    if (!settings_.use_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (settings_.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file->c_str());
    if (shared_ && shared_->share) curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share);
  }

  Transfer transfer;
  transfer.max_body_bytes = request.max_body_bytes;
  if (settings_.stall_timeout_ms)
    transfer.stall_timeout = std::chrono::milliseconds(*settings_.stall_timeout_ms);
  char error_text[CURL_ERROR_SIZE] = {};
  // These are set for every request, even on a configured handle, because they point to this
  // call's own data.
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  if (request.max_body_bytes) {
    // This refuses an answer as soon as its announced length is too large. collect_body still
    // counts, because an answer may announce no length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body_bytes));
  }

  if (request.body) {
    // A body makes libcurl send POST unless another method is named.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    // The size has to be set before this call: libcurl copies that many bytes, so a body
    // containing zero bytes is sent whole.
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // A POST without a body needs an explicit length of zero; otherwise libcurl would try to read
    // the body from its read callback.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode outcome = curl_easy_perform(curl);
  if (outcome != CURLE_OK) {
    // The error buffer usually says more than the code's general text. For aborts by the callbacks
    // both are vague, so the flags below replace them.
    std::string description = error_text[0] != '\0' ? error_text : curl_easy_strerror(outcome);
    if (transfer.too_large || outcome == CURLE_FILESIZE_EXCEEDED) {
      description = "the answer is larger than " + std::to_string(*request.max_body_bytes) + " bytes";
    } else if (transfer.stalled) {
      description = "no data for " + std::to_string(transfer.stall_timeout->count()) + " ms";
    }
    return std::unexpected(
        HttpFailure{transfer.headers_complete ? HttpFailure::Stage::body : HttpFailure::Stage::send,
                    std::move(description)});
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Any status is an answer, not a failure: a 404 or 500 is returned here, and the caller has to
  // judge it.
  transfer.answer.status = static_cast<std::uint16_t>(status);
  return std::move(transfer.answer);
}

bool url_has_host_and_port(const std::string& url, std::string_view host, std::uint16_t port) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool matches = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* parsed_host = nullptr;
    char* parsed_port = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &parsed_host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &parsed_port, 0) == CURLUE_OK) {
      matches = host == parsed_host && std::to_string(port) == parsed_port;
    }
    // Both pointers start as null and curl_free accepts null, so this also holds when one of the
    // lookups failed.
    curl_free(parsed_host);
    curl_free(parsed_port);
  }
  curl_url_cleanup(parsed);
  return matches;
}

const HttpClient& shared_http_client() {
  // Built once; a first use racing another waits for the one build.
  static const HttpClient client(HttpClientSettings{.total_timeout_ms = 90'000,
                                                    .connect_timeout_ms = 5'000,
                                                    .stall_timeout_ms = default_stall_timeout_ms,
                                                    .max_idle_connections = 10,
                                                    .use_proxy = false,
                                                    .share_connections = true});
  return client;
}

std::unique_ptr<HttpClient> default_http_client(long stall_timeout_ms) {
  // Sharing stays off by default, so the handle and its connections are gone when send returns.
  return std::make_unique<HttpClient>(HttpClientSettings{.stall_timeout_ms = stall_timeout_ms});
}

}  // namespace kestrune::platform
