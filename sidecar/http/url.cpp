/*
 * Splits a request target at its first '?' and cuts path and query into pieces while they are
 * still encoded, decoding each piece only afterwards, so that an escaped '/', '&' or '=' stays
 * inside its piece. The split functions return views into the text they were given, which must
 * outlive them; the decoding functions return strings of their own. One malformed escape makes the
 * whole decoded path or query null rather than dropping just that piece.
 */
#include "sidecar/http/url.h"

#include <cctype>

namespace kestrune::sidecar {

namespace {

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// An empty text is visited once as an empty part, and neighbouring or trailing separators give
// empty parts too: "a//b" yields "a", "" and "b". The visitor cannot end the walk early.
template <typename Visit>
void for_each_part(std::string_view text, char separator, Visit&& visit) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    visit(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

}  // namespace

RequestTarget split_target(std::string_view target) {
  std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {target, std::nullopt};
  return {target.substr(0, mark), target.substr(mark + 1)};
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_blank) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    char character = text[index];
    if (character == '%') {
      // Both digits must lie inside the text: "%41" has size 3 and passes at index 0, while "%4"
      // has size 2 and is refused.
      if (index + 2 >= text.size()) return std::nullopt;
      int high = hex_value(text[index + 1]);
      int low = hex_value(text[index + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      decoded.push_back(static_cast<char>(high * 16 + low));
      index += 2;
    } else if (character == '+' && plus_is_blank) {
      decoded.push_back(' ');
    } else {
      decoded.push_back(character);
    }
  }
  return decoded;
}

std::vector<QueryParameter> split_query(std::string_view query) {
  std::vector<QueryParameter> parameters;
  for_each_part(query, '&', [&](std::string_view part) {
    // Empty parts are dropped, so "a&&b" joins again as "a&b".
    if (part.empty()) return;
    std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      // The flag keeps "a" and "a=" apart, which lets join_query write each back as it came.
      parameters.push_back({part, {}, false});
    } else {
      parameters.push_back({part.substr(0, equals), part.substr(equals + 1), true});
    }
  });
  return parameters;
}

std::string join_query(const std::vector<QueryParameter>& parameters) {
  std::string query;
  for (const QueryParameter& parameter : parameters) {
    if (!query.empty()) query.push_back('&');
    query.append(parameter.raw_name);
    if (parameter.has_value) {
      query.push_back('=');
      query.append(parameter.raw_value);
    }
  }
  return query;
}

std::optional<std::vector<std::string>> decode_path_segments(std::string_view path) {
  // Only one slash goes: "/" gives a single empty segment and "/a/" gives "a" and "", so
  // canonical_path keeps the trailing slash.
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string> segments;
  bool malformed = false;
  for_each_part(path, '/', [&](std::string_view part) {
    auto decoded = percent_decode(part);
    if (!decoded) {
      malformed = true;
      return;
    }
    segments.push_back(std::move(*decoded));
  });
  if (malformed) return std::nullopt;
  return segments;
}

std::string canonical_path(const std::vector<std::string>& segments) {
  constexpr std::string_view hex_digits = "0123456789ABCDEF";
  std::string path;
  for (const std::string& segment : segments) {
    path.push_back('/');
    // Taken as unsigned, since a negative char would be invalid for isalnum and would index
    // outside the digit table. A '/' inside a segment (0x2F) becomes "%2F" and cannot be mistaken
    // for a separator.
    for (unsigned char c : segment) {
      bool unreserved = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
      if (unreserved) {
        path.push_back(static_cast<char>(c));
      } else {
        path.push_back('%');
        path.push_back(hex_digits[c >> 4]);
        path.push_back(hex_digits[c & 0x0f]);
      }
    }
  }
  return path.empty() ? "/" : path;
}

std::optional<QueryValues> decode_query(std::string_view query) {
  QueryValues values;
  for (const QueryParameter& parameter : split_query(query)) {
    auto name = percent_decode(parameter.raw_name, true);
    auto value = percent_decode(parameter.raw_value, true);
    if (!name || !value) return std::nullopt;
    // try_emplace leaves an existing entry alone, which makes the first of repeated names win.
    values.try_emplace(std::move(*name), std::move(*value));
  }
  return values;
}

std::string mask_query_values(std::string_view target) {
  RequestTarget parts = split_target(target);
  std::string masked(parts.path);
  if (!parts.query) return masked;
  std::vector<QueryParameter> parameters = split_query(*parts.query);
  // A bare name may itself be the secret, so it is masked as a whole.
  for (QueryParameter& parameter : parameters) {
    if (parameter.has_value) {
      // The view may point at the literal, which lives as long as the program. "/ws?since=5&x"
      // comes out as "/ws?since=***&***".
      parameter.raw_value = "***";
    } else {
      parameter.raw_name = "***";
    }
  }
  masked.push_back('?');
  masked.append(join_query(parameters));
  return masked;
}

}  // namespace kestrune::sidecar
