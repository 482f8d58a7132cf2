// kestrune_asset_table_generator: run by the build to embed the front end and raw pictures.
//   assets <front-end build output folder> <output.cpp>
//   image <function name> <width> <height> <input.rgba> <output.cpp>
#include <sodium.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "manifest/generator/asset_table_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using namespace kestrune::manifest::generator;

constexpr std::string_view usage =
    "usage: kestrune_asset_table_generator assets <build-output-folder> <output.cpp>\n"
    "       kestrune_asset_table_generator image <function> <width> <height> <input.rgba> <output.cpp>\n";

// Written beside the target and renamed over it, so a failed run never leaves half a source behind.
Result<void> write_file(const fs::path& target, const std::string& content) {
  // The error of create_directories goes unread: without the folder the partial file cannot open,
  // and the flush test below reports that. A bare file name has an empty parent path and needs no
  // folder.
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  const fs::path partial = fs::path(target).concat(".partial");
  {
    // The inner scope closes the stream before the rename, because Windows refuses to rename a
    // file that is still open. Truncation drops what an interrupted run may have left in the
    // partial file.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Writes are buffered, so a full disk may only show once the buffer is flushed.
    if (!out.flush()) return failure("cannot write " + partial.string());
  }
  fs::rename(partial, target, error);
  if (error) return failure("cannot write " + target.string() + ": " + error.message());
  return {};
}

// The whole text must be one decimal number from 1 to 4294967295: "64" gives 64, while "64px"
// stops before the end, "-1" has no digits at its start, and "0" is refused by value.
Result<std::uint32_t> parse_dimension(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value == 0) {
    return failure("\"" + std::string(text) + "\" is not a picture dimension");
  }
  return value;
}

// The output is touched only after reading and building have both succeeded, so an error in either
// leaves the previous source in place.
Result<void> generate_assets(const fs::path& folder, const fs::path& output) {
  auto files = read_build_output(folder);
  if (!files) return failure(files.error());
  auto table = build_asset_table(std::move(*files));
  if (!table) return failure(table.error());
  return write_file(output, render_asset_table_source(*table));
}

Result<void> generate_image(std::string_view function, std::string_view width, std::string_view height,
                            const fs::path& input, const fs::path& output) {
  auto parsed_width = parse_dimension(width);
  if (!parsed_width) return failure(parsed_width.error());
  auto parsed_height = parse_dimension(height);
  if (!parsed_height) return failure(parsed_height.error());
  std::ifstream in(input, std::ios::binary);
  if (!in) return failure("cannot read " + input.string());
  // Braces keep this a variable; with parentheses the line would declare a function.
  const std::string rgba{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto source = render_rgba_image_source(function, *parsed_width, *parsed_height, rgba);
  // The renderer is given only the bytes, so the input's path is added to its error here.
  if (!source) return failure(input.string() + ": " + source.error());
  return write_file(output, *source);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure. It must run before other libsodium calls.
  if (sodium_init() < 0) {
    std::fputs("kestrune_asset_table_generator: libsodium did not initialise\n", stderr);
    return 1;
  }
  // Starting from the usage text as a failure means that an unknown command or a wrong argument
  // count needs no branch of its own.
  Result<void> outcome = failure(std::string(usage));
  if (arguments.size() == 3 && arguments[0] == "assets") {
    outcome = generate_assets(arguments[1], arguments[2]);
  } else if (arguments.size() == 6 && arguments[0] == "image") {
    outcome = generate_image(arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
  }
  if (!outcome) {
    std::fprintf(stderr, "kestrune_asset_table_generator: %s\n", outcome.error().c_str());
    return 1;
  }
  return 0;
}
