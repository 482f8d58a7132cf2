// The embedded front end: every file of its build output under its URL path, Brotli-compressed (and
// gzip-compressed, for web clients without Brotli), with the content-security hash texts of its
// scripts. The table refers to constant data in place; copying
// it copies a few pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::manifest {

struct AssetEntry {
  std::string_view path;        // "/index.html", "/assets/index-DlCNu72J.css"; letter case counts
  std::string_view compressed;  // one Brotli stream
  std::size_t size = 0;         // the decompressed size
  std::string_view gzip;        // the same bytes as one gzip stream; empty when that saves nothing
  std::string_view etag;        // a quoted entity tag made from the decompressed bytes' SHA-256
};

enum class CspHashKind { script, style };

struct CspHash {
  CspHashKind kind = CspHashKind::script;
  std::string_view source;  // "'sha256-<base64>'"
};

// The hashes of the inline script and style blocks of one HTML page.
struct HtmlHashes {
  std::string_view path;
  std::span<const CspHash> hashes;
};

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// A perfect hash over the paths, laid out when the table is generated: one hash picks a bucket,
// the bucket's displacement picks a slot, and the slot names the entry.
struct PathIndex {
  std::uint64_t key = 0;
  std::span<const Displacement> displacements;  // one per bucket
  std::span<const std::uint32_t> slots;         // slot -> entry index; one slot per entry
};

class AssetTable {
 public:
  AssetTable() = default;  // no files
  AssetTable(std::span<const AssetEntry> files, PathIndex index, std::span<const CspHash> script_hashes,
             std::span<const HtmlHashes> html_hashes)
      : files_(files), index_(index), script_hashes_(script_hashes), html_hashes_(html_hashes) {}

  // The decompressed bytes of the file whose path equals the key byte for byte; nothing when there is
  // no such file or its stream does not decompress to its recorded size.
  std::optional<std::string> asset_get(std::string_view key) const;
  // The entry whose path equals the key byte for byte, for callers that send the stored forms as
  // they are; null when there is none.
  const AssetEntry* asset_entry(std::string_view key) const;
  // Every file in table order (by path, bytewise).
  std::span<const AssetEntry> asset_entries() const { return files_; }
  // The script hashes, then the inline-block hashes of the given HTML page, if it has any.
  std::vector<CspHash> asset_csp_hashes(std::string_view html_path) const;

  std::span<const CspHash> script_hashes() const { return script_hashes_; }
  std::span<const HtmlHashes> html_hashes() const { return html_hashes_; }

 private:
  std::span<const AssetEntry> files_;
  PathIndex index_;
  std::span<const CspHash> script_hashes_;
  std::span<const HtmlHashes> html_hashes_;
};

// The front end's build output, compiled into the program (a generated source).
AssetTable embedded_asset_table();

// The content type an answer carries, by the path's extension.
std::string_view asset_content_type(std::string_view path);

// The key of a request path: percent escapes decoded, a leading "/", one "/" between components and
// no trailing "/"; the empty path is "/index.html".
std::string asset_request_key(std::string_view request_path);

// Told of each key that missed before an answer was found.
using AssetMissNote = std::function<void(std::string_view key)>;

// The answer to a request on the host's asset origin: the key, then the key with ".html", the key with
// "/index.html" and last "/index.html"; the bytes and content type of the first that exists.
std::optional<std::pair<std::string, std::string>> serve_asset_request(const AssetTable& table,
                                                                       std::string_view request_path,
                                                                       const AssetMissNote& note_miss = {});

}  // namespace kestrune::manifest
