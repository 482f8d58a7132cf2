/*
 * Makes the token from 64 random bits and removes it from texts. make_internal_token fills an
 * integer and has format_internal_token spell it out; mask_token is independent of both.
 */
#include "host/internal_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "host/host_log.h"

namespace kestrune::host {

std::string format_internal_token(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string token(16, '0');
  // Fills from the last digit backwards, four bits at a time, so 0x1f gives fourteen zeros and
  // then "1f".
  for (int i = 15; i >= 0; --i, value >>= 4) token[static_cast<std::size_t>(i)] = digits[value & 0xF];
  return token;
}

std::string make_internal_token() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues at the
    // first unfilled byte.
    const ssize_t got = ::getrandom(bytes + filled, sizeof value - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    // Without the system's random source there is no safe token; nothing may run unprotected.
    if (got <= 0) {
      write_host_log_line("the system's random source failed; cannot make the internal token");
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  return format_internal_token(value);
}

std::string mask_token(std::string_view text, std::string_view token) {
  // An empty token would match at the same place for ever, as start would not advance.
  if (token.empty()) return std::string(text);
  std::string masked;
  masked.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t found = text.find(token, start);
    if (found == std::string_view::npos) break;
    masked.append(text.substr(start, found - start));
    masked.append(secret_mask);
    start = found + token.size();
  }
  masked.append(text.substr(start));
  return masked;
}

}  // namespace kestrune::host
