// Page-address patterns of the capability table, in the URL Pattern syntax that it uses:
// "scheme://host[:port][path]", where "*" as a whole scheme, host or port stands for any value and a
// "*" in the path for any run of characters. A pattern without a path, or with "" or "/", matches
// every path; query and fragment always match.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace kestrune::manifest {

class UrlPattern {
 public:
  // Compiled once, when the table is built; syntax beyond the above is refused.
  static Result<UrlPattern> compile(std::string_view text);

  // Whether an absolute URL (or an origin, taken with the path "/") matches.
  bool matches(std::string_view url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;  // lower case, or "*"
  std::string host_;    // lower case, or "*"
  std::string port_;    // "" for the scheme's default port, digits, or "*"
  std::string path_;    // "" when any path matches
};

// Shell-style glob: "*" for any run of characters, "?" for one.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace kestrune::manifest
