// The hash of an asset path, shared by the generator that lays out the table's perfect hash and by
// the lookup that probes it. Changing it changes every generated table, so both sides use this one.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune::manifest {

constexpr std::uint64_t mix64(std::uint64_t value) {
  value ^= value >> 30;
  value *= 0xbf58476d1ce4e5b9ULL;
  value ^= value >> 27;
  value *= 0x94d049bb133111ebULL;
  value ^= value >> 31;
  return value;
}

// Seeded FNV-1a, finished with a strong mix so that every bit of the result depends on every byte.
constexpr std::uint64_t asset_path_hash(std::string_view path, std::uint64_t key) {
  std::uint64_t hash = 0xcbf29ce484222325ULL ^ mix64(key);
  for (const char c : path) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return mix64(hash ^ path.size());
}

struct PathHashParts {
  std::uint32_t bucket;  // before the modulo by the number of buckets
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr PathHashParts split_path_hash(std::uint64_t hash) {
  const std::uint64_t second = mix64(hash ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(second),
          static_cast<std::uint32_t>(second >> 32)};
}

// The slot of a key whose bucket has the displacement (d1, d2), among `slot_count` slots.
constexpr std::uint32_t displaced_slot(const PathHashParts& parts, std::uint32_t d1, std::uint32_t d2,
                                       std::uint32_t slot_count) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(parts.f1) * d1 + parts.f2 + d2) % slot_count);
}

}  // namespace kestrune::manifest
