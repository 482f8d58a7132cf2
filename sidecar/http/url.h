// Splitting and decoding request targets (path and query).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

struct RequestTarget {
  std::string_view path;
  std::optional<std::string_view> query;  // text after the first '?', when there is one
};

RequestTarget split_target(std::string_view target);

// Null when an escape is malformed. In queries '+' stands for a blank, as URLSearchParams writes it.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_blank = false);

struct QueryParameter {
  std::string_view raw_name;
  std::string_view raw_value;
  bool has_value = false;
};

std::vector<QueryParameter> split_query(std::string_view query);
std::string join_query(const std::vector<QueryParameter>& parameters);

// The decoded path segments ("/a/b%2Fc" gives "a", "b/c"); null when an escape is malformed.
std::optional<std::vector<std::string>> decode_path_segments(std::string_view path);

// "/" and each decoded segment percent-encoded again in one fixed way, so that every spelling of
// a path ("/api/%74asks", "/api/tasks") gives the same text.
std::string canonical_path(const std::vector<std::string>& segments);

using QueryValues = std::map<std::string, std::string, std::less<>>;

// Decoded names and values; the first of repeated names wins. Null when an escape is malformed.
std::optional<QueryValues> decode_query(std::string_view query);

// The target with every query value replaced by a mask, for log lines.
std::string mask_query_values(std::string_view target);

}  // namespace kestrune::sidecar
