/*
 * Makes random record ids, checks the form of ids, and turns time points into fixed-width UTC text
 * and back. Writing and parsing share one 24-character layout with millisecond precision.
 */
#include "sidecar/store/record_ids.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace kestrune::sidecar {

std::string new_record_id(std::string_view prefix) {
  std::array<unsigned char, 8> random{};
  randombytes_buf(random.data(), random.size());
  // Two digits for each of the 8 bytes, plus the terminating zero that the append below relies on.
  std::array<char, random.size() * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  return std::string(prefix) + "-" + hex.data();
}

bool is_plain_id(std::string_view id) {
  // The empty check comes first because front() on an empty view is undefined.
  if (id.empty() || id.size() > 128 || id.front() == '.' || id.front() == '-') return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

std::string iso8601(std::chrono::system_clock::time_point time) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1000);
  long milliseconds = static_cast<long>(since_epoch.count() % 1000);
  // Division truncates toward zero, so times before 1970 need a borrow: -1500 ms splits into -1 s
  // and -500 ms, which becomes -2 s and 500 ms.
  if (milliseconds < 0) {
    milliseconds += 1000;
    --seconds;
  }
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  std::array<char, 32> text{};
  std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text.data() + length, text.size() - length, ".%03ldZ", milliseconds);
  return text.data();
}

std::string now_iso8601() { return iso8601(std::chrono::system_clock::now()); }

std::optional<std::chrono::system_clock::time_point> parse_iso8601(std::string_view text) {
  std::tm parts{};
  int milliseconds = 0;
  char zone = 0;
  // sscanf needs a terminated string, which a string_view does not promise.
  std::string copy(text);
  int read = 0;
  if (text.size() != 24 ||
      std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%n", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds, &zone,
                  &read) != 8 ||
      zone != 'Z' || read != 24)
    return std::nullopt;
  // tm counts years from 1900 and months from 0: 2025-03 becomes 125 and 2.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  // timegm reads the fields as UTC, where mktime would apply the local zone.
  std::time_t seconds = timegm(&parts);
  return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(milliseconds);
}

}  // namespace kestrune::sidecar
