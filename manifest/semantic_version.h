// Semantic versions: MAJOR.MINOR.PATCH with optional "-pre.release" and "+build" parts.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestrune::manifest {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty when absent
  std::string build;        // empty when absent; ignored by comparison

  std::string to_string() const;
};

Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence of the semantic-versioning rules: the build part does not count, a pre-release sorts before
// its release, and dot-separated identifiers compare numerically when both are numbers.
std::strong_ordering compare_precedence(const SemanticVersion& left, const SemanticVersion& right);

}  // namespace kestrune::manifest
