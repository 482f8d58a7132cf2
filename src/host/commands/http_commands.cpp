/*
 * Sends HTTP requests on the page's behalf and returns the answers as JSON. api_fetch and
 * api_fetch_batch go to the sidecar with the host's credential, while proxy_fetch goes to one of
 * the configured origins with no credential added. Arguments and address are checked before
 * anything is sent. A failure ends api_fetch and proxy_fetch as a whole, whereas the batch records
 * a failed path or request in its own item and carries on.
 */
#include "host/commands/http_commands.h"

#include <algorithm>
#include <cctype>

#include "common/ascii.h"
#include "common/text_encoding.h"
#include "host/commands/command_arguments.h"
#include "host/sidecar_launch.h"
#include "kestrune/build_settings.h"

namespace kestrune::host {
namespace {

// api_fetch puts this before a refused path, a sidecar that is not ready and a failed send alike;
// batch items carry the bare reason.
constexpr std::string_view send_failure_prefix = "error sending request to the sidecar: ";
constexpr std::string_view not_listening = "the sidecar is not listening yet";
// What a maker's service may send back through proxy_fetch; it is held in memory whole.
constexpr std::size_t proxy_answer_limit = 32 * 1024 * 1024;

// Admits printable ASCII and tab. fetch_response_json leaves out a header whose value has any
// other byte, since such bytes need not be the UTF-8 that JSON text requires.
bool is_header_value_text(const std::string& value) {
  return std::all_of(value.begin(), value.end(),
                     [](unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
}

// Takes the body out of the answer.
std::string body_text(platform::HttpAnswer& answer) {
  // A view into the answer's headers, which must stay in place until the charset is read. With
  // several content-type headers the last one counts; with none the label is empty.
  std::string_view content_type;
  for (const auto& [name, value] : answer.headers) {
    if (name == "content-type") content_type = value;
  }
  return decode_body_text(std::move(answer.body), charset_of_content_type(content_type));
}

Result<std::shared_ptr<SidecarRedirectUrl>> sidecar_address(shell::WindowShell& shell) {
  auto sidecar = shell.get_state<SidecarRedirectUrl>();
  if (!sidecar) return failure("Sidecar URL not available yet");
  return sidecar;
}

// The page's headers without any credential of its own, then the host's.
HeaderList with_sidecar_credential(HeaderList headers, const SidecarRedirectUrl& sidecar) {
  // Header names ignore case, so "AUTHORIZATION" is removed too. Removing before adding leaves
  // exactly one such header, the host's.
  std::erase_if(headers, [](const auto& header) { return ascii_lowercase(header.first) == "authorization"; });
  headers.emplace_back("Authorization", sidecar.bearer_credential());
  return headers;
}

// After the base URL's port, a path of visible ASCII begun by a single "/" can only be read as
// path, query and fragment: the parse below could find no other host in it, so the page's usual
// paths skip that parse.
bool cannot_leave_base(std::string_view path) {
  // A longer path is not refused for its length; it only takes the full parse.
  constexpr std::size_t longest = 4096;
  return path.size() <= longest && std::all_of(path.begin(), path.end(), [](unsigned char c) {
           return c > 0x20 && c < 0x7F && c != '\\';
         });
}

// The page names a path on the sidecar; whatever it writes, the request must stay there.
Result<std::string> sidecar_request_url(const SidecarRedirectUrl& sidecar, const std::string& path) {
  // The base URL ends with the port, so text without a leading slash would run on from it:
  // "@other/x" would turn the sidecar's address into user info and make "other" the host.
  if (!path.starts_with("/") || path.starts_with("//"))
    return failure("the path must begin with a single \"/\": " + path);
  std::string url = sidecar.base_url() + path;
  // A space, a backslash, a control character or a non-ASCII byte brings the path here, and the
  // parsed URL must still name the sidecar's host and port.
  if (!cannot_leave_base(path) && !platform::url_has_host_and_port(url, "127.0.0.1", sidecar.port())) {
    return failure("the path leads away from the sidecar: " + path);
  }
  return url;
}

// What api_fetch and proxy_fetch take from the page besides the address. The body is absent when
// the page leaves it out or sends null.
struct ForwardedRequest {
  std::string method;
  std::optional<std::string> body;
  HeaderList headers;
};

// Reads method, body and headers after the address argument, in the order the page's arguments are read.
Result<ForwardedRequest> read_forwarded_request(const CommandArguments& arguments) {
  // The first bad argument ends the reading, so this order decides which failure the page sees
  // when several are wrong.
  auto method = arguments.text("method");
  if (!method) return failure(method.error());
  auto body = arguments.optional_text("body");
  if (!body) return failure(body.error());
  auto headers = arguments.headers("headers");
  if (!headers) return failure(headers.error());
  return ForwardedRequest{forwarded_method(*method), std::move(*body), std::move(*headers)};
}

}  // namespace

// The match is exact and case counts: "PUT" is kept, while "put" and "HEAD" both become "GET".
std::string forwarded_method(std::string_view method) {
  for (const std::string_view allowed : {"POST", "PUT", "PATCH", "DELETE"}) {
    if (method == allowed) return std::string(method);
  }
  return "GET";
}

shell::CommandValue fetch_response_json(platform::HttpAnswer answer) {
  std::string body = body_text(answer);  // before the header values are moved out
  shell::CommandValue headers = shell::CommandValue::object();
  // When a name occurs twice, the last value that passes the check replaces the earlier one.
  for (auto& [name, value] : answer.headers) {
    if (is_header_value_text(value)) headers[name] = std::move(value);
  }
  shell::CommandValue response = shell::CommandValue::object();
  response.emplace("status", answer.status);
  response.emplace("body", std::move(body));
  response.emplace("headers", std::move(headers));
  return response;
}

// The closing slash marks the end of the host. Without it, a prefix ending in "example.com" would
// also match the host "example.com.other". The list is built on first use and lives as long as the
// program, so the reference stays good.
const std::array<std::string, 3>& proxy_allowlist() {
  static const std::array<std::string, 3> allowlist = {std::string(build_settings::signin_origin) + "/",
                                                       std::string(build_settings::api_origin) + "/",
                                                       std::string(build_settings::website_origin) + "/"};
  return allowlist;
}

Result<shell::CommandValue> api_fetch(shell::WindowShell& shell, const shell::Invocation& call) {
  const CommandArguments arguments(call);
  auto path = arguments.text("path");
  if (!path) return failure(path.error());
  auto request = read_forwarded_request(arguments);
  if (!request) return failure(request.error());
  auto sidecar = sidecar_address(shell);
  if (!sidecar) return failure(sidecar.error());
  auto url = sidecar_request_url(**sidecar, *path);
  if (!url) return failure(std::string(send_failure_prefix) + url.error());
  // Asked after the arguments and the path are checked, so mistakes in those are reported even
  // while the sidecar is starting.
  if (!(*sidecar)->readiness().ready())
    return failure(std::string(send_failure_prefix) + std::string(not_listening));

  auto answer = platform::shared_http_client().send(
      {.method = std::move(request->method),
       .url = std::move(*url),
       .headers = with_sidecar_credential(std::move(request->headers), **sidecar),
       .body = std::move(request->body)});
  if (!answer) {
    // A body that fails after the send gets its own prefix, which lets the page tell it from a
    // request that failed to go out.
    if (answer.error().stage == platform::HttpFailure::Stage::body)
      return failure("body: " + answer.error().description);
    return failure(std::string(send_failure_prefix) + answer.error().description);
  }
  return fetch_response_json(std::move(*answer));
}

// Requests go out one after another, so items keep the order of the paths and a slow answer delays
// those behind it. An empty list gives an empty array, provided the sidecar's address is known.
Result<shell::CommandValue> api_fetch_batch(shell::WindowShell& shell, const shell::Invocation& call) {
  auto paths = CommandArguments(call).text_list("paths");
  if (!paths) return failure(paths.error());
  auto sidecar = sidecar_address(shell);
  if (!sidecar) return failure(sidecar.error());

  // Built once and copied into each request.
  const HeaderList credential = with_sidecar_credential({}, **sidecar);
  shell::CommandValue items = shell::CommandValue::array();
  for (const auto& path : *paths) {
    shell::CommandValue item;
    item["path"] = path;
    auto url = sidecar_request_url(**sidecar, path);
    // Readiness is asked anew for each path, so later paths can succeed if the sidecar becomes
    // ready during the batch.
    if (url && !(*sidecar)->readiness().ready()) url = failure(std::string(not_listening));
    // A refused path or a sidecar that is not ready is dressed as a send failure, so it shares the
    // branch below with real ones: status 500 and the reason as the body.
    auto answer =
        url ? platform::shared_http_client().send(
                  {.method = "GET", .url = std::move(*url), .headers = credential})
            : std::unexpected(platform::HttpFailure{platform::HttpFailure::Stage::send, url.error()});
    if (!answer && answer.error().stage == platform::HttpFailure::Stage::send) {
      item["status"] = 500;
      item["body"] = answer.error().description;
    } else if (!answer) {
      // The status arrived but the body broke off: keep the status, drop the partial body.
      item["status"] = 500;
      item["body"] = "";
    } else {
      item["status"] = answer->status;
      item["body"] = body_text(*answer);
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The page's headers go out as given, and the sidecar's address is not needed.
Result<shell::CommandValue> proxy_fetch(shell::WindowShell&, const shell::Invocation& call) {
  const CommandArguments arguments(call);
  auto url = arguments.text("url");
  if (!url) return failure(url.error());
  auto request = read_forwarded_request(arguments);
  if (!request) return failure(request.error());
  const auto& allowlist = proxy_allowlist();
  // The URL must begin with an allowed prefix exactly as written; this is settled before a client
  // is created.
  if (std::none_of(allowlist.begin(), allowlist.end(),
                   [&](const std::string& prefix) { return url->starts_with(prefix); })) {
    return failure("proxy_fetch blocked: URL " + *url + " is not in the allowlist");
  }
  const auto client = platform::default_http_client();
  auto answer = client->send({.method = std::move(request->method),
                              .url = *url,
                              .headers = std::move(request->headers),
                              .body = std::move(request->body),
                              .max_body_bytes = proxy_answer_limit});
  // Send and body failures both give the bare description here, without the prefixes of api_fetch.
  if (!answer) return failure(answer.error().description);
  return fetch_response_json(std::move(*answer));
}

}  // namespace kestrune::host
