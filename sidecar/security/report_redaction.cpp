#include "sidecar/security/report_redaction.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kestrune::sidecar {

namespace {

// What ends a word: a path or a token runs up to one of these.
bool is_separator(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || std::string_view("\"'`<>()[]{},;|=").contains(c);
}

bool is_token_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
}

// Prefixes of provider keys and access tokens people paste: API keys, GitHub, Slack, AWS key ids,
// Google API keys, JSON web tokens.
constexpr std::array<std::string_view, 15> credential_prefixes = {
    "sk-",         "pk-",   "rk-",   "ghp_",  "gho_", "ghu_", "ghs_", "ghr_",
    "github_pat_", "xoxb-", "xoxp-", "xoxa-", "AKIA", "AIza", "eyJ"};

// The word with trailing punctuation of the sentence left aside.
std::string_view without_trailing_punctuation(std::string_view word) {
  while (!word.empty() && std::string_view(".:!?").contains(word.back())) word.remove_suffix(1);
  return word;
}

bool is_credential(std::string_view word) {
  for (std::string_view prefix : credential_prefixes) {
    if (!word.starts_with(prefix)) continue;
    std::string_view rest = word.substr(prefix.size());
    if (rest.size() >= 8 && std::ranges::all_of(rest, is_token_character)) return true;
  }
  return false;
}

bool is_bearer(std::string_view word) { return word == "Bearer" || word == "bearer" || word == "BEARER"; }

bool is_drive_path(std::string_view word) {
  return word.size() >= 3 && std::isalpha(static_cast<unsigned char>(word[0])) != 0 && word[1] == ':' &&
         (word[2] == '\\' || word[2] == '/');
}

std::string redacted_core(std::string_view word, std::string_view home, bool after_bearer) {
  if (after_bearer || is_credential(word)) return "[redacted]";
  if (!home.empty() && word.starts_with(home) && (word.size() == home.size() || word[home.size()] == '/'))
    return "~" + std::string(word.substr(home.size()));
  if ((word.size() > 1 && word[0] == '/' && word[1] != '/') || is_drive_path(word)) return "<path>";
  return std::string(word);
}

// The punctuation that ends a sentence stays outside what is replaced: "in /srv/x." keeps its full stop.
std::string redacted_word(std::string_view word, std::string_view home, bool after_bearer) {
  std::string_view core = without_trailing_punctuation(word);
  if (core.empty()) return std::string(word);
  return redacted_core(core, home, after_bearer) + std::string(word.substr(core.size()));
}

}  // namespace

std::string redact_report_text(std::string_view text, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  if (home == "/") home = {};

  std::string result;
  result.reserve(text.size());
  bool after_bearer = false;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_separator(text[at])) {
      result += text[at++];
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !is_separator(text[end])) ++end;
    std::string_view word = text.substr(at, end - at);
    result += redacted_word(word, home, after_bearer);
    after_bearer = is_bearer(word);
    at = end;
  }
  return result;
}

}  // namespace kestrune::sidecar
