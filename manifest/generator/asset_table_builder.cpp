#include "manifest/generator/asset_table_builder.h"

#include <brotli/encode.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "manifest/asset_path_hash.h"

namespace kestrune::manifest::generator {
namespace {

namespace fs = std::filesystem;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view prefix) {
  if (at + prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower_ascii(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

// The end of a start tag (the index after its ">"), and whether it carries the attribute `wanted`.
struct StartTag {
  std::size_t end = std::string_view::npos;
  bool has_wanted_attribute = false;
};

StartTag read_start_tag(std::string_view html, std::size_t at, std::string_view wanted) {
  StartTag tag;
  while (at < html.size()) {
    while (at < html.size() && (is_html_space(html[at]) || html[at] == '/')) ++at;
    if (at >= html.size()) break;
    if (html[at] == '>') {
      tag.end = at + 1;
      return tag;
    }
    std::string name;
    while (at < html.size() && !is_html_space(html[at]) && html[at] != '=' && html[at] != '>' &&
           html[at] != '/') {
      name.push_back(lower_ascii(html[at++]));
    }
    if (name == wanted) tag.has_wanted_attribute = true;
    std::size_t after_name = at;
    while (after_name < html.size() && is_html_space(html[after_name])) ++after_name;
    if (after_name >= html.size() || html[after_name] != '=') continue;
    at = after_name + 1;
    while (at < html.size() && is_html_space(html[at])) ++at;
    if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
      const std::size_t close = html.find(html[at], at + 1);
      if (close == std::string_view::npos) break;
      at = close + 1;
    } else {
      while (at < html.size() && !is_html_space(html[at]) && html[at] != '>') ++at;
    }
  }
  return tag;
}

std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    const std::size_t after = at + 2 + name.size();
    if (starts_with_ignoring_case(html, at + 2, name) &&
        (after >= html.size() || is_html_space(html[after]) || html[after] == '>' || html[after] == '/')) {
      return at;
    }
  }
  return std::string_view::npos;
}

Result<std::string> brotli_compress(const std::string& bytes) {
  std::string compressed(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t compressed_size = compressed.size();
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &compressed_size,
                            reinterpret_cast<std::uint8_t*>(compressed.data())) == BROTLI_FALSE) {
    return failure("the Brotli encoder failed");
  }
  compressed.resize(compressed_size);
  return compressed;
}

// A gzip stream (RFC 1952) at the highest level; the header carries no time or name, so the same
// bytes always give the same stream.
Result<std::string> gzip_compress(const std::string& bytes) {
  z_stream stream{};
  constexpr int gzip_window_bits = 15 + 16;
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip_window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return failure("the gzip encoder did not start");
  std::string compressed(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int result = deflate(&stream, Z_FINISH);
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return failure("the gzip encoder failed");
  return compressed;
}

struct CompressedForms {
  std::string brotli;
  std::string gzip;
};

Result<CompressedForms> compress_both(const std::string& bytes) {
  if (bytes.size() > UINT32_MAX) return failure("too large to compress");
  auto brotli = brotli_compress(bytes);
  if (!brotli) return failure(brotli.error());
  auto gzip = gzip_compress(bytes);
  if (!gzip) return failure(gzip.error());
  // Pictures and fonts are compressed already; a gzip form that saves nothing is not kept.
  if (gzip->size() >= bytes.size()) gzip->clear();
  return CompressedForms{std::move(*brotli), std::move(*gzip)};
}

// Compresses every file on all cores; each result lands in its own slot, so the order never varies.
Result<std::vector<CompressedForms>> compress_all(const std::vector<SourceFile>& files) {
  std::vector<Result<CompressedForms>> results(files.size(), failure("not compressed"));
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) results[i] = compress_both(files[i].bytes);
  };
  const std::size_t worker_count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
  std::vector<std::jthread> workers;
  for (std::size_t i = 1; i < worker_count; ++i) workers.emplace_back(work);
  work();
  workers.clear();
  std::vector<CompressedForms> compressed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!results[i]) return failure(files[i].path + ": " + results[i].error());
    compressed.push_back(std::move(*results[i]));
  }
  return compressed;
}

// A C++ string literal of any bytes, broken into lines. Octal escapes have at most three digits, so a
// digit after one is never taken into it.
void append_literal(std::string& out, std::string_view bytes, std::string_view indent) {
  constexpr std::size_t line_width = 100;
  out += indent;
  out += '"';
  std::size_t on_line = 0;
  for (const char c : bytes) {
    if (on_line >= line_width) {
      out += "\"\n";
      out += indent;
      out += '"';
      on_line = 0;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += c;
      on_line += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
      on_line += 4;
    }
  }
  out += '"';
}

std::string literal(std::string_view bytes) {
  std::string out;
  append_literal(out, bytes, "");
  return out;
}

std::string hash_kind_name(CspHashKind kind) {
  return kind == CspHashKind::script ? "CspHashKind::script" : "CspHashKind::style";
}

}  // namespace

Result<std::vector<SourceFile>> read_build_output(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_regular_file(folder / "index.html", error)) {
    return failure((folder / "index.html").string() +
                   " is missing: build the front end first (npm run build in frontend/)");
  }
  std::vector<SourceFile> files;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) return failure("cannot read " + it->path().string());
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    files.push_back({"/" + it->path().lexically_relative(folder).generic_string(), std::move(bytes)});
  }
  if (error) return failure("cannot list " + folder.string() + ": " + error.message());
  std::ranges::sort(files, {}, &SourceFile::path);
  return files;
}

std::string csp_hash_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

std::string entity_tag(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  constexpr std::size_t tag_bytes = 16;
  char hex[tag_bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, tag_bytes);
  return "\"" + std::string(hex) + "\"";
}

std::vector<BuiltHash> inline_block_hashes(std::string_view html) {
  std::vector<BuiltHash> hashes;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.substr(at).starts_with("<!--")) {
      const std::size_t end = html.find("-->", at + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    std::string_view name;
    for (std::string_view candidate : {"script", "style"}) {
      const std::size_t after = at + 1 + candidate.size();
      if (starts_with_ignoring_case(html, at + 1, candidate) && after < html.size() &&
          (is_html_space(html[after]) || html[after] == '>' || html[after] == '/')) {
        name = candidate;
      }
    }
    if (name.empty()) {
      ++at;
      continue;
    }
    const StartTag tag = read_start_tag(html, at + 1 + name.size(), "src");
    if (tag.end == std::string_view::npos) break;
    const std::size_t close = find_end_tag(html, tag.end, name);
    if (close == std::string_view::npos) break;
    const bool is_script = name == "script";
    if (!is_script || !tag.has_wanted_attribute) {
      hashes.push_back({is_script ? CspHashKind::script : CspHashKind::style,
                        csp_hash_source(html.substr(tag.end, close - tag.end))});
    }
    at = close + 2 + name.size();
  }
  return hashes;
}

bool path_less_ignoring_case(std::string_view left, std::string_view right) {
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    const char a = lower_ascii(left[i]);
    const char b = lower_ascii(right[i]);
    if (a != b) return a < b;
  }
  if (left.size() != right.size()) return left.size() < right.size();
  return left < right;
}

Result<BuiltPathIndex> build_path_index(const std::vector<std::string_view>& paths) {
  if (paths.empty()) return failure("there are no paths to index");
  const auto slot_count = static_cast<std::uint32_t>(paths.size());
  // Five keys a bucket keeps the displacement search short.
  const std::uint32_t bucket_count = (slot_count + 4) / 5;
  constexpr int attempts = 1000;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    BuiltPathIndex index;
    index.key = mix64(0x6b657374756e65ULL + static_cast<std::uint64_t>(attempt));
    std::vector<PathHashParts> parts;
    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t i = 0; i < slot_count; ++i) {
      parts.push_back(split_path_hash(asset_path_hash(paths[i], index.key)));
      buckets[parts.back().bucket % bucket_count].push_back(i);
    }
    std::vector<std::uint32_t> order(bucket_count);
    for (std::uint32_t b = 0; b < bucket_count; ++b) order[b] = b;
    std::ranges::stable_sort(order, std::greater<>{}, [&](std::uint32_t b) { return buckets[b].size(); });

    constexpr std::uint32_t free_slot = UINT32_MAX;
    index.slots.assign(slot_count, free_slot);
    index.displacements.assign(bucket_count, {});
    bool placed_all = true;
    std::vector<std::uint32_t> trial;
    for (const std::uint32_t bucket : order) {
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < slot_count && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < slot_count && !placed; ++d2) {
          trial.clear();
          for (const std::uint32_t key : buckets[bucket]) {
            const std::uint32_t slot = displaced_slot(parts[key], d1, d2, slot_count);
            if (index.slots[slot] != free_slot || std::ranges::find(trial, slot) != trial.end()) break;
            trial.push_back(slot);
          }
          if (trial.size() != buckets[bucket].size()) continue;
          for (std::size_t k = 0; k < trial.size(); ++k) index.slots[trial[k]] = buckets[bucket][k];
          index.displacements[bucket] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) return index;
  }
  return failure("no perfect hash separates the paths");
}

Result<BuiltAssetTable> build_asset_table(std::vector<SourceFile> files) {
  std::ranges::sort(files, {}, &SourceFile::path);
  if (std::ranges::adjacent_find(files, {}, &SourceFile::path) != files.end()) {
    return failure("two files have the same path");
  }
  auto compressed = compress_all(files);
  if (!compressed) return failure(compressed.error());

  BuiltAssetTable table;
  std::vector<std::string_view> paths;
  std::vector<const SourceFile*> scripts;
  for (std::size_t i = 0; i < files.size(); ++i) {
    table.files.push_back({files[i].path, std::move((*compressed)[i].brotli), files[i].bytes.size(),
                           std::move((*compressed)[i].gzip), entity_tag(files[i].bytes)});
    paths.push_back(files[i].path);
    if (files[i].path.ends_with(".js")) scripts.push_back(&files[i]);
    if (files[i].path.ends_with(".html")) {
      auto inline_hashes = inline_block_hashes(files[i].bytes);
      if (!inline_hashes.empty()) table.html_hashes.push_back({files[i].path, std::move(inline_hashes)});
    }
  }
  std::ranges::sort(scripts, path_less_ignoring_case, &SourceFile::path);
  for (const SourceFile* script : scripts) {
    table.script_hashes.push_back({CspHashKind::script, csp_hash_source(script->bytes)});
  }
  auto index = build_path_index(paths);
  if (!index) return failure(index.error());
  table.index = std::move(*index);
  return table;
}

std::string render_asset_table_source(const BuiltAssetTable& table) {
  std::string out =
      "// Generated by kestrune_asset_table_generator from the front end's build output. Do not edit.\n"
      "#include \"manifest/asset_table.h\"\n\n"
      "namespace kestrune::manifest {\n"
      "namespace {\n\n";
  for (std::size_t i = 0; i < table.files.size(); ++i) {
    out += "// " + table.files[i].path + "\n";
    out += "constexpr char file_" + std::to_string(i) + "[] =\n";
    append_literal(out, table.files[i].compressed, "    ");
    out += ";\n";
    out += "constexpr char gzip_" + std::to_string(i) + "[] =\n";
    append_literal(out, table.files[i].gzip, "    ");
    out += ";\n\n";
  }
  out += "constexpr AssetEntry files[] = {\n";
  for (std::size_t i = 0; i < table.files.size(); ++i) {
    const std::string name = "file_" + std::to_string(i);
    const std::string gzip_name = "gzip_" + std::to_string(i);
    out += "    {" + literal(table.files[i].path) + ", {" + name + ", sizeof " + name + " - 1}, " +
           std::to_string(table.files[i].size) + ", {" + gzip_name + ", sizeof " + gzip_name + " - 1}, " +
           literal(table.files[i].etag) + "},\n";
  }
  out += "};\n\n";

  char key[32];
  std::snprintf(key, sizeof key, "0x%016llxULL", static_cast<unsigned long long>(table.index.key));
  out += "constexpr std::uint64_t index_key = " + std::string(key) + ";\n";
  out += "constexpr Displacement displacements[] = {";
  for (const auto& displacement : table.index.displacements) {
    out += "{" + std::to_string(displacement.d1) + ", " + std::to_string(displacement.d2) + "}, ";
  }
  out += "};\n";
  out += "constexpr std::uint32_t slots[] = {";
  for (const auto slot : table.index.slots) out += std::to_string(slot) + ", ";
  out += "};\n\n";

  if (!table.script_hashes.empty()) {
    out += "constexpr CspHash script_hashes[] = {\n";
    for (const auto& hash : table.script_hashes) {
      out += "    {" + hash_kind_name(hash.kind) + ", " + literal(hash.source) + "},\n";
    }
    out += "};\n\n";
  }
  for (std::size_t i = 0; i < table.html_hashes.size(); ++i) {
    out += "constexpr CspHash html_hashes_" + std::to_string(i) + "[] = {\n";
    for (const auto& hash : table.html_hashes[i].hashes) {
      out += "    {" + hash_kind_name(hash.kind) + ", " + literal(hash.source) + "},\n";
    }
    out += "};\n";
  }
  if (!table.html_hashes.empty()) {
    out += "constexpr HtmlHashes html_hashes[] = {\n";
    for (std::size_t i = 0; i < table.html_hashes.size(); ++i) {
      out += "    {" + literal(table.html_hashes[i].path) + ", html_hashes_" + std::to_string(i) + "},\n";
    }
    out += "};\n\n";
  }
  out += "}  // namespace\n\n";
  out += "AssetTable embedded_asset_table() {\n";
  out += "  return AssetTable(files, PathIndex{index_key, displacements, slots}, ";
  out += table.script_hashes.empty() ? "{}, " : "script_hashes, ";
  out += table.html_hashes.empty() ? "{});\n" : "html_hashes);\n";
  out += "}\n\n}  // namespace kestrune::manifest\n";
  return out;
}

Result<std::string> render_rgba_image_source(std::string_view function_name, std::uint32_t width,
                                             std::uint32_t height, std::string_view rgba) {
  if (static_cast<std::uint64_t>(width) * height * 4 != rgba.size()) {
    return failure("an RGBA picture of " + std::to_string(width) + " x " + std::to_string(height) + " has " +
                   std::to_string(static_cast<std::uint64_t>(width) * height * 4) + " bytes, not " +
                   std::to_string(rgba.size()));
  }
  std::string out =
      "// Generated by kestrune_asset_table_generator from a raw RGBA picture. Do not edit.\n"
      "#include \"manifest/embedded_images.h\"\n\n"
      "namespace kestrune::manifest {\n"
      "namespace {\n\n"
      "constexpr char pixels[] =\n";
  append_literal(out, rgba, "    ");
  out += ";\n\n}  // namespace\n\n";
  out += "shell::RgbaImage " + std::string(function_name) + "() {\n";
  out += "  return {reinterpret_cast<const std::uint8_t*>(pixels), " + std::to_string(width) + ", " +
         std::to_string(height) + "};\n";
  out += "}\n\n}  // namespace kestrune::manifest\n";
  return out;
}

}  // namespace kestrune::manifest::generator
