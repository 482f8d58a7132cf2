// Sign-in callbacks that come back as deep links: the one-time code is traded at the sign-in
// service for the account's tokens, which go to the sidecar; the page in `main` is then told.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "shell/window_shell.h"

namespace kestrune::host {

inline constexpr std::string_view callback_url_prefix = "kestrune://auth/callback";
inline constexpr std::chrono::minutes sign_in_pending_for{10};

// The sign-in service the host trades codes with.
struct SignInService {
  std::string origin;  // "https://host[:port]", no closing "/"
  std::shared_ptr<const platform::HttpClient> client;

  // The built-in origin and the shared client.
  static SignInService built_in();
};

// Percent escapes of two hexadecimal digits decoded; "+" kept. A result that is not valid UTF-8
// gives the value back undecoded.
std::string percent_decode_query_value(std::string_view value);

// The URL with every query value masked, a "#" counting as part of the query (callback codes may
// hold one).
std::string mask_deep_link(std::string_view url);

struct CallbackLink {
  bool is_callback = false;
  // The first code pair's decoded value, when it is there and not empty.
  std::optional<std::string> code;
};
CallbackLink parse_callback_link(std::string_view url);

// Callbacks are accepted only for a sign-in that went through the host: opening the sign-in window
// or a page of the sign-in service starts one, which accepts one callback within ten minutes. A link
// from anywhere else must not sign the application into somebody else's account.
class PendingSignIn {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit PendingSignIn(std::string service_origin, Clock clock = &std::chrono::steady_clock::now);

  void begin();
  // Begins a sign-in when the URL is a page of the sign-in service.
  void note_opened_url(std::string_view url);
  // True once per sign-in begun within the last ten minutes.
  bool take();

 private:
  const std::string page_prefix_;
  const Clock clock_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> begun_;
};

// Handles one deep-link event: every callback URL with a usable code, while a sign-in is pending,
// starts one exchange task.
void deep_link_url_handler(shell::WindowShell& shell, const SignInService& service,
                           const std::shared_ptr<PendingSignIn>& pending, const std::string& internal_token,
                           std::uint16_t sidecar_port, const std::string& payload);

// Runs on the asynchronous runtime: the exchange, the hand-over, the GitHub token, the page event.
void sign_in_exchange_task(shell::WindowShell& shell, const SignInService& service,
                           const std::string& internal_token, std::uint16_t sidecar_port,
                           const std::string& code);

// Registers the handler for the shell's deep-link event, and the pending sign-in as shell state for
// the commands that begin one.
void listen_for_sign_in_links(shell::WindowShell& shell, SignInService service, std::string internal_token,
                              std::uint16_t sidecar_port);

}  // namespace kestrune::host
