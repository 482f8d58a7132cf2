// Reading a request's Range field: the one byte range it asks of a file of known size.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune::sidecar {

struct RequestedRange {
  enum class Kind {
    // No range, or one this server does not serve in part (several ranges, another unit, a
    // malformed field): the whole file is the answer.
    whole,
    part,
    // Starts at or past the end of the file: answered 416.
    unsatisfiable,
  };
  Kind kind = Kind::whole;
  // For `part`: the first byte and how many follow, always within the file.
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// `field` is the Range field's value ("bytes=0-99", "bytes=500-", "bytes=-200").
RequestedRange requested_range(std::string_view field, std::uint64_t size);

}  // namespace kestrune::sidecar
