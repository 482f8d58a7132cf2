// The host's standard-error log lines.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::host {

inline constexpr std::string_view log_tag = "[kestrune]";
// Stands in for tokens, one-time codes and query values in every log line.
inline constexpr std::string_view secret_mask = "***";

// The URL with the value of every query parameter replaced by the mask (the fragment is kept).
std::string mask_url_query_values(std::string_view url);

// Writes the text and a line feed to standard error in one write, so lines of threads never interleave.
void write_log_line(std::string_view text);
// The same with the host's own tag and a blank before the text.
void write_host_log_line(std::string_view text);

}  // namespace kestrune::host
