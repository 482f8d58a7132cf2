/*
 * Tests the asset table generator at two levels. The hashing, ordering and compression functions
 * are called directly on small inputs, and the finished program is run as a child process on a
 * temporary folder, where its exit code, error text and written source are checked. Expected
 * hashes are mostly computed with csp_hash_source, which is itself pinned first against fixed
 * values.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "host/test_folder.h"
#include "manifest/generator/asset_table_builder.h"
#include "platform/subprocess.h"
#include "test_asset_table.h"

namespace kestrune::manifest::generator {
namespace {

using kestrune::testing::TestFolder;

std::string read_generated_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the generator's path in front of the arguments and allows the run 60 seconds. If the run
// itself fails, the test is marked as failed and an empty result is returned, so the caller never
// dereferences a missing one.
platform::CapturedRun run_generator(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {KESTRUNE_ASSET_TABLE_GENERATOR};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto run = platform::run_and_capture(argv, std::chrono::seconds(60));
  EXPECT_TRUE(run);
  return run ? std::move(*run) : platform::CapturedRun{};
}

TEST(CspHashSource, IsTheBase64OfTheSha256InQuotes) {
  EXPECT_EQ(csp_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(InlineBlockHashes, CoverInlineScriptsAndStylesInPageOrder) {
  struct Case {
    std::string html;
    std::vector<std::pair<CspHashKind, std::string>> blocks;
  };
  // Tag names match in any letter case but only as whole names, so scripts and </scripty do not
  // count. A src attribute excludes a block, data-src does not; a > inside quotes does not end the
  // tag. Comments and unterminated blocks give nothing. Block text is taken exactly, line breaks
  // included, because the hash covers each byte.
  const std::vector<Case> cases = {
      {"<script>a()</script>", {{CspHashKind::script, "a()"}}},
      {"<style>p{}</style><SCRIPT type=\"module\">b()</SCRIPT >",
       {{CspHashKind::style, "p{}"}, {CspHashKind::script, "b()"}}},
      {"<script src=\"/x.js\"></script><script SRC=/y.js>ignored</script>", {}},
      {"<script data-src=\"x\">c()</script>", {{CspHashKind::script, "c()"}}},
      {"<script title='a > b'>d()</script>", {{CspHashKind::script, "d()"}}},
      {"<!-- <script>e()</script> --><script>\n f();\n</script>", {{CspHashKind::script, "\n f();\n"}}},
      {"<scripts>no</scripts><stylesheet>no</stylesheet>", {}},
      {"<script>if (a</scripty) {}</script>", {{CspHashKind::script, "if (a</scripty) {}"}}},
      {"<script>unterminated", {}},
  };
  for (const Case& c : cases) {
    const auto hashes = inline_block_hashes(c.html);
    // Asserted, because the loop uses the same index for both lists.
    ASSERT_EQ(hashes.size(), c.blocks.size()) << c.html;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      EXPECT_EQ(hashes[i].kind, c.blocks[i].first) << c.html;
      EXPECT_EQ(hashes[i].source, csp_hash_source(c.blocks[i].second)) << c.html;
    }
  }
}

TEST(AssetTableBuilder, OrdersScriptHashesByPathIgnoringLetterCase) {
  // Ignoring case, h sorts before t; by bytes, the capital T would come first. In the next pair
  // the hyphen sorts before the letter a, although by bytes the capital P would win.
  EXPECT_TRUE(path_less_ignoring_case("/assets/index-Chm2dtCE.js", "/assets/index-CTfNsmYZ.js"));
  EXPECT_TRUE(path_less_ignoring_case("/assets/pl-B-VO3cmF.js", "/assets/Plans-BzPIoxiG.js"));
  EXPECT_FALSE(path_less_ignoring_case("/assets/Plans-BzPIoxiG.js", "/assets/pl-B-VO3cmF.js"));
  EXPECT_TRUE(path_less_ignoring_case("/A.js", "/a.js"));  // equal but for case: bytewise
  // A path is not less than itself, as sorting with this comparison requires.
  EXPECT_FALSE(path_less_ignoring_case("/a.js", "/a.js"));

  const testing::TestAssetTable files({{"/index.html", "<style>x</style><script src=/b.js></script>"},
                                       {"/b.js", "b"},
                                       {"/A.js", "A"},
                                       {"/c.css", "c"},
                                       {"/sub/Z.js", "Z"},
                                       {"/manifest.json", "{}"}});
  const auto& built = files.built();
  // Only the three .js files count, in the order A, b, sub/Z. The stylesheet and the JSON file
  // give no script hash, and the script tag in the page has a src, so the page adds only its
  // inline style.
  ASSERT_EQ(built.script_hashes.size(), 3u);
  EXPECT_EQ(built.script_hashes[0].source, csp_hash_source("A"));
  EXPECT_EQ(built.script_hashes[1].source, csp_hash_source("b"));
  EXPECT_EQ(built.script_hashes[2].source, csp_hash_source("Z"));
  ASSERT_EQ(built.html_hashes.size(), 1u);
  EXPECT_EQ(built.html_hashes[0].path, "/index.html");
  const auto for_index = files.table().asset_csp_hashes("/index.html");
  // The three script hashes come first and the page's own style hash last. A page without inline
  // blocks gets just the three.
  ASSERT_EQ(for_index.size(), 4u);
  EXPECT_EQ(for_index[3].kind, CspHashKind::style);
  EXPECT_EQ(for_index[3].source, csp_hash_source("x"));
  EXPECT_EQ(files.table().asset_csp_hashes("/other.html").size(), 3u);
}

std::string gunzip(std::string_view stream) {
  z_stream inflater{};
  // 15 selects the largest window, and adding 16 makes zlib expect a gzip header and trailer.
  EXPECT_EQ(inflateInit2(&inflater, 15 + 16), Z_OK);
  // The whole output must fit in this 1 MiB buffer: inflate is called once with Z_FINISH, and
  // anything longer would not reach Z_STREAM_END.
  std::string bytes(1 << 20, '\0');
  // The cast is needed because next_in is not const by default; inflate only reads from it.
  inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = reinterpret_cast<Bytef*>(bytes.data());
  inflater.avail_out = static_cast<uInt>(bytes.size());
  EXPECT_EQ(inflate(&inflater, Z_FINISH), Z_STREAM_END);
  bytes.resize(inflater.total_out);
  inflateEnd(&inflater);
  return bytes;
}

TEST(AssetTableBuilder, StoresAGzipFormWhereItSavesBytesAndATagOfTheContent) {
  const std::string text(5000, 'a');
  std::string noise;
  // Pseudo-random bytes from a fixed seed, the same on every run and too irregular for gzip to
  // shrink. The arithmetic is unsigned, so overflow wraps in a defined way.
  for (unsigned i = 0, seed = 3; i < 2000; ++i)
    noise.push_back(static_cast<char>((seed = seed * 1103515245 + 12345) >> 16));
  const testing::TestAssetTable files({{"/index.html", text}, {"/copy.html", text}, {"/noise.png", noise}});
  const auto& built = files.built();
  ASSERT_EQ(built.files.size(), 3u);
  // The built files are in path order, not in the order given: copy.html, index.html, noise.png.
  const BuiltAsset& copy = built.files[0];
  const BuiltAsset& index = built.files[1];
  const BuiltAsset& picture = built.files[2];
  EXPECT_LT(index.gzip.size(), 100u);
  EXPECT_EQ(gunzip(index.gzip), text);
  EXPECT_TRUE(picture.gzip.empty()) << "a gzip form that saves nothing was kept";
  EXPECT_EQ(index.etag, entity_tag(text));
  EXPECT_EQ(copy.etag, index.etag) << "the tag depends on the bytes alone";
  EXPECT_NE(picture.etag, index.etag);
  // 32 characters between two double quotes.
  EXPECT_EQ(index.etag.size(), 34u);
  EXPECT_TRUE(index.etag.starts_with('"') && index.etag.ends_with('"'));
}

TEST(AssetTableBuilder, RefusesDuplicatePathsAndAnEmptyIndex) {
  EXPECT_FALSE(build_asset_table({{"/a.js", "1"}, {"/a.js", "2"}}));
  EXPECT_FALSE(build_path_index({}));
}

TEST(AssetTableGenerator, WritesTheSameSourceForTheSameFolder) {
  TestFolder folder;
  folder.write("dist/index.html", "<!doctype html><script>boot()</script>");
  folder.write("dist/assets/index-AbCd1234.js", "console.log('\\0?\"?\?=');\n");
  folder.write("dist/assets/empty.css", "");
  // The explicit length of 10 is needed because the text begins with a zero byte, where the string
  // would otherwise end.
  folder.write("dist/icon.svg", std::string("\x00\x01\xff binary", 10));
  const auto first = folder.path() / "first.cpp";
  const auto second = folder.path() / "second.cpp";
  for (const auto& output : {first, second}) {
    const auto run = run_generator({"assets", (folder.path() / "dist").string(), output.string()});
    EXPECT_EQ(run.status.code, 0) << run.standard_error;
  }
  const std::string source = read_generated_file(first);
  EXPECT_FALSE(source.empty());
  EXPECT_EQ(source, read_generated_file(second));
  EXPECT_NE(source.find("AssetTable embedded_asset_table()"), std::string::npos);
  // The output must not depend on where the folder lies, or equal folders in different places
  // would give different sources.
  EXPECT_EQ(source.find(folder.path().string()), std::string::npos) << "the source names the build folder";
  EXPECT_NE(source.find(csp_hash_source("console.log('\\0?\"?\?=');\n")), std::string::npos);
  EXPECT_NE(source.find(csp_hash_source("boot()")), std::string::npos);
}

TEST(AssetTableGenerator, FailsClearlyWithoutAnIndexPageOrWithAPictureOfTheWrongSize) {
  TestFolder folder;
  folder.write("dist/assets/a.js", "a");
  auto run =
      run_generator({"assets", (folder.path() / "dist").string(), (folder.path() / "out.cpp").string()});
  EXPECT_NE(run.status.code, 0);
  EXPECT_NE(run.standard_error.find("index.html is missing"), std::string::npos) << run.standard_error;
  // A failed run must not leave an output that a build could pick up.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "out.cpp"));

  // One byte short of 16 x 16 x 4 = 1024.
  folder.write("icon.rgba", std::string(1023, '\0'));
  run = run_generator({"image", "icon", "16", "16", (folder.path() / "icon.rgba").string(),
                       (folder.path() / "icon.cpp").string()});
  EXPECT_NE(run.status.code, 0);
  EXPECT_NE(run.standard_error.find("has 1024 bytes, not 1023"), std::string::npos) << run.standard_error;

  run = run_generator({"assets"});
  EXPECT_NE(run.status.code, 0);
  EXPECT_NE(run.standard_error.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::manifest::generator
