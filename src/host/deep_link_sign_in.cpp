/*
 * Turns a callback link into a signed-in application. The shell's deep-link event reaches
 * deep_link_url_handler, which extracts the code, uses up the pending sign-in and spawns
 * sign_in_exchange_task; that task trades the code for tokens, posts them to the sidecar and
 * reports the outcome to the page in main. PendingSignIn is shared between the event handler and
 * the commands that begin a sign-in, so a mutex guards its start time. Links are masked before
 * they are logged.
 */
#include "host/deep_link_sign_in.h"

#include <boost/beast/http/status.hpp>
#include <nlohmann/json.hpp>

#include "common/text_encoding.h"
#include "common/untrusted_json.h"
#include "common/utf8.h"
#include "host/host_log.h"
#include "host/page_scripts.h"
#include "kestrune/build_settings.h"

namespace kestrune::host {
namespace {

using nlohmann::json;

// Returns -1 for anything but a hexadecimal digit, which the decoder takes as a sign to leave the
// "%" as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The query runs from the first "?" to the next "?" or the end; "#" is part of it.
std::optional<std::string_view> callback_query(std::string_view url) {
  // For "cb?code=a?b" the query is "code=a". No "?" at all gives nullopt, while a closing "?"
  // gives an empty query.
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  const std::string_view rest = url.substr(question + 1);
  return rest.substr(0, rest.find('?'));
}

// 404 gives "404 Not Found"; a number Beast does not know, such as 299, gives "299 <unknown status
// code>".
std::string status_with_reason(std::uint16_t status) {
  namespace http = boost::beast::http;
  const http::status known = http::int_to_status(status);
  const std::string reason =
      known == http::status::unknown ? "<unknown status code>" : std::string(http::obsolete_reason(known));
  return std::to_string(status) + " " + reason;
}

// Header names are compared exactly, so they must be lower case here; of repeated content-type
// headers the last one decides. Without one, the charset is derived from an empty type.
std::string answer_text(const platform::HttpAnswer& answer) {
  std::string content_type;
  for (const auto& [name, value] : answer.headers) {
    if (name == "content-type") content_type = value;
  }
  return decode_body_text(answer.body, charset_of_content_type(content_type));
}

// One line without indentation. The replace handler turns invalid UTF-8 into the replacement
// character, where the default handler would throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// An absent member, a member that is not a string and a value that is not an object all give an
// empty string. It can therefore be called on a document that failed to parse.
std::string text_member(const json& value, const char* name) {
  if (!value.is_object()) return {};
  const auto found = value.find(name);
  return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Returns nullopt and fills error only when no answer came. An answer with a failure status is
// still returned, so callers must check the status themselves.
std::optional<platform::HttpAnswer> post_to_sidecar(const SignInService& service, std::uint16_t port,
                                                    const std::string& internal_token, std::string_view path,
                                                    std::string body, std::string& error) {
  const platform::HttpRequest request{
      .method = "POST",
      .url = "http://127.0.0.1:" + std::to_string(port) + std::string(path),
      .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + internal_token}},
      .body = std::move(body)};
  auto answer = service.client->send(request);
  if (!answer) {
    error = answer.error().description;
    return std::nullopt;
  }
  return std::move(*answer);
}

// Without a main window the script is dropped, and a failed evaluation is ignored.
void run_in_main(shell::WindowShell& shell, const std::string& script) {
  if (const auto main = shell.get_window("main")) (void)shell.eval_script(*main, script);
}

}  // namespace

SignInService SignInService::built_in() {
  // The empty deleter makes the pointer a mere handle: the shared client is not owned here and
  // must not be deleted with the last copy.
  return {std::string(build_settings::signin_origin),
          std::shared_ptr<const platform::HttpClient>(&platform::shared_http_client(), [](const auto*) {})};
}

// "a%2Fb+%2" becomes "a/b+%2": the complete escape is decoded, the cut-off one is copied.
std::string percent_decode_query_value(std::string_view value) {
  std::string decoded;
  decoded.reserve(value.size());
  for (std::size_t at = 0; at < value.size(); ++at) {
    // At least three characters must remain, so the two digit reads stay inside the value.
    if (value[at] == '%' && value.size() - at >= 3) {
      const int high = hex_value(value[at + 1]);
      const int low = hex_value(value[at + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
        continue;
      }
    }
    decoded += value[at];
  }
  // The fallback covers the whole value, so "%41%FF" comes back unchanged and not with only its
  // first escape decoded.
  return is_valid_utf8(decoded) ? decoded : std::string(value);
}

// Copies the link and drops characters from the first "=" of a pair up to the next "&" or "?".
// "cb?code=a=b#c&x=1" becomes "cb?code=***&x=***". An "=" before the first "?" is ordinary text.
std::string mask_deep_link(std::string_view url) {
  std::string masked;
  masked.reserve(url.size());
  bool in_value = false;
  for (const char c : url) {
    if (c == '?' || c == '&') {
      in_value = false;
      masked += c;
    } else if (in_value) {
      continue;
    } else if (c == '=' && masked.find('?') != std::string::npos) {
      masked += '=';
      masked.append(secret_mask);
      in_value = true;
    } else {
      masked += c;
    }
  }
  return masked;
}

// The first pair named exactly "code" decides: "code=&code=x" yields no code, since the search
// stops at the empty one. A bare "code" without "=" is passed over. A link can thus be a callback
// and still carry no code, which the handler logs and skips.
CallbackLink parse_callback_link(std::string_view url) {
  CallbackLink link;
  link.is_callback = url.starts_with(callback_url_prefix);
  if (!link.is_callback) return link;
  const auto query = callback_query(url);
  if (!query) return link;
  // The bound includes the query's size, so an empty query or a closing "&" gives one pass over an
  // empty pair, which matches nothing.
  for (std::size_t start = 0; start <= query->size();) {
    const std::size_t ampersand = query->find('&', start);
    const std::string_view pair =
        query->substr(start, ampersand == std::string_view::npos ? ampersand : ampersand - start);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == "code") {
      std::string code = percent_decode_query_value(pair.substr(equals + 1));
      if (!code.empty()) link.code = std::move(code);
      return link;
    }
    if (ampersand == std::string_view::npos) break;
    start = ampersand + 1;
  }
  return link;
}

// The closing "/" ends the host and port, so a longer host name that merely begins with the origin
// does not match.
PendingSignIn::PendingSignIn(std::string service_origin, Clock clock)
    : page_prefix_(std::move(service_origin) + "/"), clock_(std::move(clock)) {}

// A second call restarts the ten minutes but does not add a second permitted callback.
void PendingSignIn::begin() {
  std::lock_guard lock(mutex_);
  begun_ = clock_();
}

// Takes no lock itself: begin() locks the mutex, which is not recursive, and the prefix never
// changes.
void PendingSignIn::note_opened_url(std::string_view url) {
  if (url.starts_with(page_prefix_)) begin();
}

// A sign-in exactly ten minutes old still counts. The start is cleared even when it is too late,
// so a stale sign-in is used up as well.
bool PendingSignIn::take() {
  std::lock_guard lock(mutex_);
  if (!begun_) return false;
  const bool in_time = clock_() - *begun_ <= sign_in_pending_for;
  begun_.reset();
  return in_time;
}

void deep_link_url_handler(shell::WindowShell& shell, const SignInService& service,
                           const std::shared_ptr<PendingSignIn>& pending, const std::string& internal_token,
                           std::uint16_t sidecar_port, const std::string& payload) {
  // The payload must be a JSON array of strings; a single element of another type discards the
  // whole event.
  const json urls = parse_untrusted_json(payload);
  if (!urls.is_array() ||
      !std::all_of(urls.begin(), urls.end(), [](const json& url) { return url.is_string(); })) {
    return;
  }
  for (const json& element : urls) {
    const std::string& url = element.get_ref<const std::string&>();
    write_log_line("[deep-link] received: " + mask_deep_link(url));
    const CallbackLink link = parse_callback_link(url);
    if (!link.is_callback) continue;
    if (!link.code) {
      write_log_line("[deep-link] no code parameter found");
      continue;
    }
    // Tested after the code, so a callback without one does not use up the pending sign-in. Of two
    // usable callbacks in one event, the second is refused unless another sign-in has begun
    // meanwhile.
    if (!pending->take()) {
      write_log_line("[deep-link] callback refused: no sign-in started in Kestrune is waiting for it");
      continue;
    }
    // The task copies the service, token, port and code because the handler's locals end before it
    // may run. The shell is held by reference and must outlive the task.
    shell.spawn_task([&shell, service, internal_token, sidecar_port, code = *link.code] {
      sign_in_exchange_task(shell, service, internal_token, sidecar_port, code);
    });
  }
}

// The steps run in order: exchange, hand-over to the sidecar, optional GitHub token, page event.
// Only the hand-over decides between the completion and error events at the end; a failed GitHub
// step is just logged.
void sign_in_exchange_task(shell::WindowShell& shell, const SignInService& service,
                           const std::string& internal_token, std::uint16_t sidecar_port,
                           const std::string& code) {
  const platform::HttpRequest exchange{.method = "POST",
                                       .url = service.origin + "/api/auth/exchange",
                                       .headers = {{"Content-Type", "application/json"}},
                                       .body = compact(json{{"code", code}})};
  // A body that breaks off (the deadline passing while it arrives, say) counts as no answer.
  const auto answer = service.client->send(exchange);
  if (!answer) {
    write_log_line("[deep-link] exchange request failed: " + answer.error().description);
    return;
  }
  const std::string text = answer_text(*answer);
  if (answer->status != 200) {
    write_log_line("[deep-link] exchange failed (" + std::to_string(answer->status) + "): " + text);
    run_in_main(shell, page_event_script("kestrune:auth-error", "Exchange failed"));
    return;
  }

  // A reply that is not JSON goes to the sidecar as received. A JSON reply is reduced to the two
  // tokens under the sidecar's names, with an empty string for one that is absent.
  const json tokens = parse_untrusted_json(text);
  const bool is_json = !tokens.is_discarded();
  const std::string hand_over_body =
      is_json ? compact(json{{"token", text_member(tokens, "access_token")},
                             {"refresh_token", text_member(tokens, "refresh_token")}})
              : text;

  std::string error;
  bool handed_over = false;
  if (const auto stored = post_to_sidecar(service, sidecar_port, internal_token, "/api/pro/auth/callback",
                                          hand_over_body, error)) {
    handed_over = stored->status >= 200 && stored->status < 300;
    write_log_line(handed_over
                       ? "[deep-link] auth tokens stored via sidecar"
                       : "[deep-link] sidecar callback returned " + status_with_reason(stored->status));
  } else {
    write_log_line("[deep-link] sidecar callback failed: " + error);
  }

  // Attempted whether or not the hand-over succeeded, and skipped when the reply holds no such
  // token.
  if (const std::string github_token = text_member(tokens, "github_token");
      is_json && !github_token.empty()) {
    if (const auto stored =
            post_to_sidecar(service, sidecar_port, internal_token, "/api/github/auth/store-token",
                            compact(json{{"token", github_token}}), error)) {
      const bool ok = stored->status >= 200 && stored->status < 300;
      write_log_line(ok ? "[deep-link] GitHub token stored via sidecar"
                        : "[deep-link] GitHub token store returned " + status_with_reason(stored->status));
    } else {
      write_log_line("[deep-link] GitHub token store failed: " + error);
    }
  }

  // Without the sidecar holding the tokens the application is not signed in; saying so otherwise
  // would report a failure as a finished sign-in.
  if (!handed_over) {
    run_in_main(shell, page_event_script("kestrune:auth-error", "Exchange failed"));
    return;
  }
  // The event comes last, once main has been asked to show and take focus; in main it also
  // triggers the script that closes the sign-in window.
  if (const auto main = shell.get_window("main")) {
    (void)shell.show_window(*main);
    (void)shell.focus_window(*main);
    (void)shell.eval_script(*main, page_event_script("kestrune:auth-complete"));
  }
}

void listen_for_sign_in_links(shell::WindowShell& shell, SignInService service, std::string internal_token,
                              std::uint16_t sidecar_port) {
  // One object is given to both the shell state and the handler, so a sign-in begun by a command
  // is the one the handler takes. It must be made before service is moved into the handler.
  auto pending = std::make_shared<PendingSignIn>(service.origin);
  shell.manage_state(pending);
  shell.listen_event(std::string(shell::deep_link_event),
                     [service = std::move(service), pending, internal_token = std::move(internal_token),
                      sidecar_port](shell::WindowShell& listening_shell, const std::string& payload) {
                       deep_link_url_handler(listening_shell, service, pending, internal_token, sidecar_port,
                                             payload);
                     });
}

}  // namespace kestrune::host
