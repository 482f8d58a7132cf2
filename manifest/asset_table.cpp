/*
 * Answers page requests from the embedded front end. serve_asset_request turns a request path into
 * a key, tries that key and its fallbacks through asset_get, and takes the content type from the
 * key that hit. asset_get finds the entry with a single perfect-hash probe and decompresses it
 * into a new string on each call. The probe finds entries only while its hash arithmetic matches
 * that of the generator which laid out the index.
 */
#include "manifest/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "manifest/asset_path_hash.h"

namespace kestrune::manifest {
namespace {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so "%2541" becomes "%41" and is not decoded again. An escape that is cut
// short or has a non-hex digit is kept as written.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

}  // namespace

const AssetEntry* AssetTable::asset_entry(std::string_view key) const {
  // With no displacements or slots, the modulo operations below would divide by zero.
  if (files_.empty() || index_.displacements.empty() || index_.slots.size() != files_.size()) return nullptr;
  const PathHashParts parts = split_path_hash(asset_path_hash(key, index_.key));
  const Displacement& displacement = index_.displacements[parts.bucket % index_.displacements.size()];
  const std::uint32_t slot = displaced_slot(parts, displacement.d1, displacement.d2,
                                            static_cast<std::uint32_t>(index_.slots.size()));
  const std::uint32_t entry = index_.slots[slot];
  // A perfect hash sends unknown keys to some slot as well, so only this path comparison tells a
  // hit from a miss.
  if (entry >= files_.size() || files_[entry].path != key) return nullptr;
  return &files_[entry];
}

std::optional<std::string> AssetTable::asset_get(std::string_view key) const {
  const AssetEntry* entry = asset_entry(key);
  if (entry == nullptr) return std::nullopt;
  // The recorded size is the whole output buffer: a longer stream makes the decoder fail, and a
  // shorter one is caught by the size comparison below.
  std::string bytes(entry->size, '\0');
  std::size_t decoded_size = bytes.size();
  const auto result = BrotliDecoderDecompress(entry->compressed.size(),
                                              reinterpret_cast<const std::uint8_t*>(entry->compressed.data()),
                                              &decoded_size, reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry->size) return std::nullopt;
  return bytes;
}

std::vector<CspHash> AssetTable::asset_csp_hashes(std::string_view html_path) const {
  std::vector<CspHash> hashes(script_hashes_.begin(), script_hashes_.end());
  // A page without inline blocks has no entry here and gets the script hashes alone.
  const auto page = std::ranges::find(html_hashes_, html_path, &HtmlHashes::path);
  if (page != html_hashes_.end()) hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

std::string_view asset_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
  }};
  const std::string_view name =
      path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  // Only the last component is searched, so "/v1.2/readme" has no extension, and neither has
  // "/.env", whose dot comes first.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  std::ranges::transform(extension, extension.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const auto& [known, type] : types) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

std::string asset_request_key(std::string_view request_path) {
  // Decoding comes before splitting, so an escaped slash separates components too: "a%2Fb//c/"
  // gives "/a/b/c".
  const std::string decoded = percent_decode(request_path);
  std::string key;
  std::size_t start = 0;
  while (start < decoded.size()) {
    const std::size_t end = std::min(decoded.find('/', start), decoded.size());
    if (end > start) key.append("/").append(decoded, start, end - start);
    start = end + 1;
  }
  return key.empty() ? "/index.html" : key;
}

std::optional<std::pair<std::string, std::string>> serve_asset_request(const AssetTable& table,
                                                                       std::string_view request_path,
                                                                       const AssetMissNote& note_miss) {
  const std::string key = asset_request_key(request_path);
  // "/about" tries "/about", "/about.html", "/about/index.html" and "/index.html", so an unknown
  // path gets the start page. The type must come from the candidate, since "/about" itself has no
  // extension.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = table.asset_get(candidate)) {
      return std::pair{std::move(*bytes), std::string(asset_content_type(candidate))};
    }
    if (note_miss) note_miss(candidate);
  }
  return std::nullopt;
}

}  // namespace kestrune::manifest
