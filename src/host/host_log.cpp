/*
 * Writes log lines straight to the standard-error descriptor and masks query values in URLs meant
 * for them. write_host_log_line adds the tag and passes the line on to write_log_line.
 */
#include "host/host_log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace kestrune::host {

// The line feed joins the text before writing, so both go out together. A short write continues
// with the rest and an interrupted one is retried; any other failure drops what remains, without
// telling the caller.
void write_log_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

// "p?a=1&b#x" becomes "p?a=***&b#x": names, bare parameters and the fragment stay.
std::string mask_url_query_values(std::string_view url) {
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  const std::size_t hash = url.find('#', question);
  const std::string_view query =
      url.substr(question + 1, hash == std::string_view::npos ? hash : hash - question - 1);
  std::string masked(url.substr(0, question + 1));
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t ampersand = query.find('&', start);
    const std::string_view parameter =
        query.substr(start, ampersand == std::string_view::npos ? ampersand : ampersand - start);
    const std::size_t equals = parameter.find('=');
    masked.append(parameter.substr(0, equals));
    if (equals != std::string_view::npos) {
      masked += '=';
      masked.append(secret_mask);
    }
    if (ampersand == std::string_view::npos) break;
    masked += '&';
    start = ampersand + 1;
  }
  if (hash != std::string_view::npos) masked.append(url.substr(hash));
  return masked;
}

void write_host_log_line(std::string_view text) {
  std::string line(log_tag);
  line += ' ';
  line += text;
  write_log_line(line);
}

}  // namespace kestrune::host
