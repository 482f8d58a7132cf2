/*
 * Turns the text of an OpenSSH client configuration into a list of host entries in one pass over
 * its lines. Each line is split into a keyword and its values. A Host line opens one entry per
 * plain name, and the settings below it fill in all the open entries until the next Host or Match
 * line. Settings met while no entry is open, such as those above the first Host line or under
 * "Host *", are dropped.
 */
#include "sidecar/remote/ssh_config_hosts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

namespace kestrune::sidecar {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 127 can be as plain char.
std::string lowered(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

// "Keyword value", "Keyword=value" or "Keyword = value"; a value may be in double quotes.
std::vector<std::string> words_of(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::vector<std::string> words;
  std::size_t at = 0;
  auto skip_blanks = [&] {
    while (at < line.size() && blank(line[at])) ++at;
  };
  skip_blanks();
  std::string keyword;
  while (at < line.size() && !blank(line[at]) && line[at] != '=') keyword += line[at++];
  if (keyword.empty()) return words;
  words.push_back(std::move(keyword));
  skip_blanks();
  // Only one "=" is consumed, so "Port = 2222" and "Port 2222" both give {"Port", "2222"}.
  if (at < line.size() && line[at] == '=') ++at;
  for (skip_blanks(); at < line.size(); skip_blanks()) {
    std::string word;
    if (line[at] == '"') {
      std::size_t end = line.find('"', at + 1);
      // An unclosed quote runs to the end of the line; "at" then lands one past the size, which
      // the bounds checks tolerate.
      if (end == std::string_view::npos) end = line.size();
      word = line.substr(at + 1, end - at - 1);
      at = end + 1;
    } else {
      while (at < line.size() && !blank(line[at])) word += line[at++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool is_plain_alias(std::string_view name) {
  return !name.empty() && name.find_first_of("*?!") == std::string_view::npos;
}

}  // namespace

std::vector<SshConfigHost> ssh_config_hosts(std::string_view config_text) {
  std::vector<SshConfigHost> hosts;
  // The entries the current Host line opened; settings below it apply to each of them.
  std::vector<std::size_t> open;
  struct Given {
    bool host_name = false, port = false, user = false, identity_file = false;
  };
  // Runs parallel to hosts: both get an element together, so one index serves both.
  std::vector<Given> given;
  std::istringstream lines{std::string(config_text)};
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> words = words_of(line);
    if (words.empty() || words.front().starts_with("#")) continue;
    std::string keyword = lowered(words.front());
    if (keyword == "host") {
      open.clear();
      for (std::size_t index = 1; index < words.size(); ++index) {
        // "Host web *.lan" opens an entry for web alone.
        if (!is_plain_alias(words[index])) continue;
        open.push_back(hosts.size());
        hosts.push_back({words[index], words[index], 22, std::nullopt, std::nullopt});
        given.emplace_back();
      }
      continue;
    }
    if (keyword == "match") {
      open.clear();
      continue;
    }
    if (words.size() < 2) continue;
    const std::string& value = words[1];
    for (std::size_t index : open) {
      SshConfigHost& host = hosts[index];
      Given& seen = given[index];
      if (keyword == "hostname" && !seen.host_name) {
        host.host_name = value;
        seen.host_name = true;
      } else if (keyword == "port" && !seen.port) {
        std::int64_t port = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
        // The whole value must be a number from 1 to 65535: "2222x" or "70000" leaves the default
        // 22.
        if (error == std::errc() && end == value.data() + value.size() && port >= 1 && port <= 65535)
          host.port = port;
        // Set even for a rejected value, so a later Port line does not replace it.
        seen.port = true;
      } else if (keyword == "user" && !seen.user) {
        host.user = value;
        seen.user = true;
      } else if (keyword == "identityfile" && !seen.identity_file) {
        host.identity_file = value;
        seen.identity_file = true;
      }
    }
  }
  return hosts;
}

}  // namespace kestrune::sidecar
