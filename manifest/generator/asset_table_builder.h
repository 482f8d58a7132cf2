// Turns the front end's build output into the asset table's generated C++ source: the files,
// Brotli- and gzip-compressed with their entity tags, a perfect hash over their paths, and the
// content-security hash texts. The same input gives the same output bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "manifest/asset_table.h"

namespace kestrune::manifest::generator {

struct SourceFile {
  std::string path;  // "/assets/index-CTfNsmYZ.js"
  std::string bytes;
};

struct BuiltAsset {
  std::string path;
  std::string compressed;  // Brotli
  std::size_t size = 0;
  std::string gzip;
  std::string etag;
};

struct BuiltHash {
  CspHashKind kind = CspHashKind::script;
  std::string source;
};

struct BuiltHtmlHashes {
  std::string path;
  std::vector<BuiltHash> hashes;
};

struct BuiltPathIndex {
  std::uint64_t key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::uint32_t> slots;
};

struct BuiltAssetTable {
  std::vector<BuiltAsset> files;  // by path, bytewise
  BuiltPathIndex index;
  std::vector<BuiltHash> script_hashes;  // by path, letter case ignored
  std::vector<BuiltHtmlHashes> html_hashes;
};

// Every regular file below the folder, by path. Fails when the folder has no index.html.
Result<std::vector<SourceFile>> read_build_output(const std::filesystem::path& folder);

// "'sha256-<base64 of the SHA-256 of the bytes>'", a hash source of a content-security policy.
std::string csp_hash_source(std::string_view bytes);

// The hashes of the inline <script> (those without src) and <style> blocks of a page, in page order.
std::vector<BuiltHash> inline_block_hashes(std::string_view html);

// "\"<hex of the first 16 bytes of the SHA-256 of the bytes>\"", an entity tag that changes with the bytes.
std::string entity_tag(std::string_view bytes);

// Letter case ignored, then bytewise, so that the order is total.
bool path_less_ignoring_case(std::string_view left, std::string_view right);

// A perfect hash over distinct paths; fails only when no key in a bounded search separates them.
Result<BuiltPathIndex> build_path_index(const std::vector<std::string_view>& paths);

Result<BuiltAssetTable> build_asset_table(std::vector<SourceFile> files);

// The C++ source that defines embedded_asset_table() over the built table.
std::string render_asset_table_source(const BuiltAssetTable& table);

// The C++ source of a function that returns raw RGBA pixels referred to in place.
Result<std::string> render_rgba_image_source(std::string_view function_name, std::uint32_t width,
                                             std::uint32_t height, std::string_view rgba);

}  // namespace kestrune::manifest::generator
