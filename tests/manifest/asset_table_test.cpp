/*
 * Compares the front end embedded in the program with the build folder it came from, and tries the
 * lookup rules on small tables made in the test. A request target is turned into a key, the key
 * and its fallbacks are looked up in the table, and the stored stream is decompressed into the
 * answer. The same table is then read through AssetPageSource and StaticPages, which add the
 * content coding, tags and caching of an HTTP answer. Tests on the embedded table take their
 * expected bytes from the folder on disk, so that folder must still hold the output that was
 * embedded.
 */
#include "manifest/asset_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/subprocess.h"
#include "sidecar/http/asset_page_source.h"
#include "sidecar/http/static_pages.h"
#include "test_asset_table.h"

namespace kestrune::manifest {
namespace {

namespace fs = std::filesystem;
using generator::SourceFile;

// The front end's build output that this build embedded.
std::map<std::string, std::string> built_front_end() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(KESTRUNE_FRONTEND_DIST)) {
    // The recursive iterator yields folders as well, and the table has no entries for those.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files["/" + entry.path().lexically_relative(KESTRUNE_FRONTEND_DIST).generic_string()] =
        std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return files;
}

TEST(EmbeddedAssets, HoldEveryFileOfTheBuildOutputByteForByte) {
  const auto files = built_front_end();
  const AssetTable table = embedded_asset_table();
  // Comparing the lists as sequences finds a missing file, an extra one and a wrong order at once.
  // The expected order is the map's byte order, in which "/B.js" comes before "/a.js".
  std::vector<std::string> paths;
  for (const AssetEntry& entry : table.asset_entries()) paths.emplace_back(entry.path);
  std::vector<std::string> expected;
  for (const auto& [path, bytes] : files) expected.push_back(path);
  EXPECT_EQ(paths, expected);

  std::size_t total = 0, compressed = 0;
  for (const auto& [path, bytes] : files) {
    const auto served = table.asset_get(path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->size(), bytes.size()) << path;
    // EXPECT_TRUE on the comparison keeps a failure short, where EXPECT_EQ would print both files
    // in full. The size check before it gives the useful numbers.
    EXPECT_TRUE(*served == bytes) << path;
    total += bytes.size();
  }
  for (const AssetEntry& entry : table.asset_entries()) compressed += entry.compressed.size();
  // Only the sum has to shrink, since a very small file can grow when compressed.
  EXPECT_LT(compressed, total);
}

TEST(EmbeddedAssets, TheLargestAndSmallestFilesDecompressToTheirExactSizes) {
  const auto files = built_front_end();
  // The map's elements are pairs of path and bytes, so the comparison has to pick out the bytes.
  // Both searches need at least one built file to point at.
  const auto by_size = [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); };
  const auto smallest = std::ranges::min_element(files, by_size);
  const auto largest = std::ranges::max_element(files, by_size);
  const AssetTable table = embedded_asset_table();
  for (const auto& file : {*smallest, *largest}) {
    const auto served = table.asset_get(file.first);
    ASSERT_TRUE(served) << file.first;
    EXPECT_EQ(served->size(), file.second.size()) << file.first;
  }
}

TEST(EmbeddedAssets, ServeTheIndexPageForRoutesFoldersAndMissingFiles) {
  const auto files = built_front_end();
  const std::string& index = files.at("/index.html");
  const AssetTable table = embedded_asset_table();
  struct Case {
    std::string request;
    std::vector<std::string> misses;  // the keys tried before the answer
  };
  // Requests that come down to "/index.html" report no miss: "%69" decodes to "i", "%2E" to ".",
  // and extra slashes are dropped. Any other path is tried as it is, then with ".html", then with
  // "/index.html", before the entry page answers. "/INDEX.HTML" goes through all three because
  // keys are matched with their case.
  const std::vector<Case> cases = {
      {"/", {}},
      {"", {}},
      {"/index.html", {}},
      {"/%69ndex.html", {}},
      {"/index%2Ehtml", {}},
      {"//index.html/", {}},
      {"/INDEX.HTML", {"/INDEX.HTML", "/INDEX.HTML.html", "/INDEX.HTML/index.html"}},
      {"/goals/12", {"/goals/12", "/goals/12.html", "/goals/12/index.html"}},
      {"/assets/", {"/assets", "/assets.html", "/assets/index.html"}},
      {"/assets/missing-00000000.js",
       {"/assets/missing-00000000.js", "/assets/missing-00000000.js.html",
        "/assets/missing-00000000.js/index.html"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> misses;
    // The callback gets each key that was not found, in the order tried, which makes the fallback
    // order itself testable.
    const auto served =
        serve_asset_request(table, c.request, [&](std::string_view key) { misses.emplace_back(key); });
    ASSERT_TRUE(served) << c.request;
    EXPECT_TRUE(served->first == index) << c.request;
    // The type belongs to the page that was served, not to the path asked for: the missing ".js"
    // file is answered as text/html.
    EXPECT_EQ(served->second, "text/html") << c.request;
    EXPECT_EQ(misses, c.misses) << c.request;
  }
}

TEST(EmbeddedAssets, ServeEachFileWithTheContentTypeOfItsExtension) {
  const AssetTable table = embedded_asset_table();
  for (const auto& [path, bytes] : built_front_end()) {
    const auto served = serve_asset_request(table, path);
    ASSERT_TRUE(served) << path;
    EXPECT_TRUE(served->first == bytes) << path;
    // This only shows that the served type and asset_content_type agree. The literal list below
    // fixes what the types are.
    EXPECT_EQ(served->second, asset_content_type(path)) << path;
  }
  // The extension is matched without regard to case, as "/assets/a.CSS" shows. A dot in a folder
  // name or at the start of a file name makes no extension, so "/dir.d/file" and "/.hidden" get
  // the general binary type.
  const std::vector<std::pair<std::string, std::string>> types = {
      {"/index.html", "text/html"},
      {"/assets/a-1.js", "text/javascript"},
      {"/assets/a.CSS", "text/css"},
      {"/manifest.json", "application/json"},
      {"/favicon.svg", "image/svg+xml"},
      {"/fonts/x.woff2", "font/woff2"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
  };
  for (const auto& [path, type] : types) EXPECT_EQ(asset_content_type(path), type) << path;
}

// `openssl dgst -sha256 -binary | base64`, independent of the generator's own hashing.
std::string openssl_hash_source(const fs::path& file) {
  std::string quoted = "'";
  // Inside single quotes the shell takes everything literally except the quote itself. Each one is
  // therefore written as a closing quote, an escaped quote and an opening quote: it's becomes
  // 'it'\''s'.
  for (const char c : file.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  const auto run = platform::run_and_capture(
      {"/bin/sh", "-c", "openssl dgst -sha256 -binary " + quoted + " | base64"}, std::chrono::seconds(30));
  // An ASSERT macro returns without a value and so cannot be used in a function that returns a
  // string. After a failed run the digest stays empty and the caller's comparison fails too.
  EXPECT_TRUE(run && run->status.code == 0);
  // A SHA-256 digest is 32 bytes, so its Base64 text is 44 characters on one line, and only the
  // line end has to be removed.
  std::string digest = run ? run->standard_output : "";
  while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
  return "'sha256-" + digest + "'";
}

TEST(EmbeddedAssets, ScriptHashesMatchAnIndependentComputationInCaseInsensitivePathOrder) {
  const AssetTable table = embedded_asset_table();
  std::vector<std::string> scripts;
  for (const AssetEntry& entry : table.asset_entries()) {
    if (entry.path.ends_with(".js")) scripts.emplace_back(entry.path);
  }
  // Without this check a build with no scripts would pass, as the loops below would have nothing
  // to compare.
  ASSERT_FALSE(scripts.empty());
  // The table lists its entries in byte order but its script hashes in an order that ignores case,
  // so the paths need sorting again before the two lists can be compared by index. In byte order
  // "/B.js" precedes "/a.js"; here it follows.
  std::ranges::sort(scripts, [](const std::string& a, const std::string& b) {
    return generator::path_less_ignoring_case(a, b);
  });
  ASSERT_EQ(table.script_hashes().size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(table.script_hashes()[i].kind, CspHashKind::script);
    // The leading slash has to go: joining a folder with an absolute path discards the folder.
    EXPECT_EQ(table.script_hashes()[i].source,
              openssl_hash_source(fs::path(KESTRUNE_FRONTEND_DIST) / scripts[i].substr(1)))
        << scripts[i];
  }
  // Pages get the script hashes, then their own inline blocks.
  const auto for_index = table.asset_csp_hashes("/index.html");
  // The page may add hashes of inline blocks, so the list can be longer than the scripts. It must
  // not be shorter, or the loop below would read past its end.
  ASSERT_GE(for_index.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i)
    EXPECT_EQ(for_index[i].source, table.script_hashes()[i].source);
}

TEST(AssetTable, FallsBackToTheHtmlPageThenTheFolderIndexThenTheEntryPage) {
  const testing::TestAssetTable files({{"/index.html", "entry"},
                                       {"/about.html", "about"},
                                       {"/docs/index.html", "docs"},
                                       {"/Docs/Guide.html", "guide"},
                                       {"/empty.css", ""}});
  const AssetTable table = files.table();
  // "/docs/guide" reaches the entry page because the stored page is "/Docs/Guide.html" and case
  // counts. The broken escapes "/%zz" and the trailing "%" do not fail the request; they match no
  // file and end at the entry page as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/about", "about"},       {"/about/", "about"},         {"/docs", "docs"},
      {"/docs/", "docs"},        {"/Docs/Guide", "guide"},     {"/docs/guide", "entry"},
      {"/%64ocs", "docs"},       {"/about%2ehtml", "about"},   {"/%zz", "entry"},
      {"/index.html%", "entry"}, {"/nowhere/at/all", "entry"},
  };
  for (const auto& [request, body] : cases) {
    const auto served = serve_asset_request(table, request);
    ASSERT_TRUE(served) << request;
    EXPECT_EQ(served->first, body) << request;
  }
  // The escaped slash is decoded before empty segments are dropped, so "%2F" leaves no trace in
  // the key.
  EXPECT_EQ(asset_request_key("/a//b/%2F/"), "/a/b");
  // An empty file counts as found: the answer is an empty body with its own type, not the entry
  // page.
  EXPECT_EQ(serve_asset_request(table, "/empty.css"), (std::pair<std::string, std::string>{"", "text/css"}));
}

TEST(AssetTable, AnswersNothingForMissingPathsBrokenStreamsAndAnEmptyTable) {
  testing::TestAssetTable files({{"/index.html", std::string(5000, 'x')}, {"/a.js", "let a = 1;"}});
  // asset_get takes exact keys, with their case and leading slash. The fallbacks belong to
  // serve_asset_request alone.
  EXPECT_FALSE(files.table().asset_get("/b.js"));
  EXPECT_FALSE(files.table().asset_get("/A.js"));
  EXPECT_FALSE(files.table().asset_get("a.js"));
  EXPECT_EQ(files.table().asset_get("/a.js"), "let a = 1;");

  // A stream cut short, and a recorded size the stream does not have, both count as missing.
  const std::string whole(files.entries()[1].compressed);
  files.entries()[1].compressed = std::string_view(whole).substr(0, whole.size() / 2);
  EXPECT_FALSE(files.table().asset_get("/index.html"));
  // The full stream is put back first, so that the next lookup can fail only on the size, recorded
  // as 5001 for 5000 bytes.
  files.entries()[1].compressed = whole;
  files.entries()[1].size += 1;
  EXPECT_FALSE(files.table().asset_get("/index.html"));
  // The entry page is the last fallback, so once it cannot be read there is nothing left to answer
  // with.
  EXPECT_FALSE(serve_asset_request(files.table(), "/"));

  const AssetTable empty;
  EXPECT_FALSE(empty.asset_get("/index.html"));
  EXPECT_FALSE(serve_asset_request(empty, "/"));
  EXPECT_TRUE(empty.asset_csp_hashes("/index.html").empty());
}

TEST(AssetTable, FindsEveryPathOfALargeTableAndNoOther) {
  std::vector<SourceFile> sources;
  // The files are given in numeric order, which is not path order: "chunk-10.js" sorts before
  // "chunk-2.js". Each body is its own number, so a lookup that lands on a neighbour is noticed.
  for (int i = 0; i < 700; ++i)
    sources.push_back({"/assets/chunk-" + std::to_string(i) + ".js", std::to_string(i)});
  sources.push_back({"/index.html", "entry"});
  const testing::TestAssetTable files(std::move(sources));
  const AssetTable table = files.table();
  for (int i = 0; i < 700; ++i) {
    EXPECT_EQ(table.asset_get("/assets/chunk-" + std::to_string(i) + ".js"), std::to_string(i)) << i;
    // The stored path is a prefix of this one, so a comparison that stopped at the stored length
    // would wrongly match.
    EXPECT_FALSE(table.asset_get("/assets/chunk-" + std::to_string(i) + ".jsx")) << i;
  }
}

TEST(AssetPageSource, ReadsTheSidecarsPagesFromTheEmbeddedTable) {
  const sidecar::AssetPageSource pages(embedded_asset_table());
  const auto files = built_front_end();
  for (const auto& [path, bytes] : files) {
    const auto read = pages.read(path.substr(1));
    ASSERT_TRUE(read) << path;
    EXPECT_TRUE(*read == bytes) << path;
  }
  // The page source has no fallback of its own: a route or an empty name gives nothing, and the
  // index is chosen by StaticPages.
  EXPECT_FALSE(pages.read("goals/12"));
  EXPECT_FALSE(pages.read(""));
}

// The stand-in's pages from a table: the stored form the client accepts goes out as it is, with a
// tag; names the build hashed are kept for good, the others and the index asked for again.
TEST(AssetPageSource, SendsTheStoredFormTheClientAcceptsWithItsTagAndCaching) {
  std::string script;
  for (int i = 0; i < 200; ++i)
    script += "export const value" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  std::string font;
  // A fixed seed gives the same noise on every run, and noise hardly compresses, which the case
  // without a gzip form needs. The shift takes higher bits of the generator, because its lowest
  // bits repeat after a few steps.
  for (unsigned i = 0, seed = 7; i < 4096; ++i)
    font.push_back(static_cast<char>((seed = seed * 1103515245 + 12345) >> 16));
  const std::string icon =
      std::string("<svg xmlns='http://www.w3.org/2000/svg'>") + std::string(300, ' ') + "</svg>";
  const testing::TestAssetTable files({{"/index.html", "<html><head></head><body>app</body></html>"},
                                       {"/assets/app-DlCNu72J.js", script},
                                       {"/assets/inter-CF3RwP-h.woff2", font},
                                       {"/favicon.svg", icon}});
  const AssetTable table = files.table();
  const sidecar::StaticPages pages(std::make_shared<sidecar::AssetPageSource>(table), "0123456789abcdef");
  const auto ask = [&](std::string_view target, std::string_view accept,
                       std::string_view if_none_match = {}) {
    sidecar::HttpRequest request{boost::beast::http::verb::get, target, 11};
    // An empty argument leaves the header out altogether, which is a different request from one
    // with an empty header.
    if (!accept.empty()) request.set(boost::beast::http::field::accept_encoding, accept);
    if (!if_none_match.empty()) request.set(boost::beast::http::field::if_none_match, if_none_match);
    return pages.respond(request, target);
  };
  constexpr std::string_view forever = "public, max-age=31536000, immutable";
  struct Case {
    const char* path;
    const char* accept;
    const char* coding;  // Content-Encoding; empty for none
    std::string_view cache_control;
  };
  // The client's weights decide first: gzip at 1 beats br at 0.5, and a weight of 0 refuses a
  // coding. At equal weights br is preferred. With no usable coding the plain bytes go out.
  const Case cases[] = {
      {"/assets/app-DlCNu72J.js", "gzip, deflate, br", "br", forever},
      {"/assets/app-DlCNu72J.js", "gzip;q=1, br;q=0.5", "gzip", forever},
      {"/assets/app-DlCNu72J.js", "br;q=0, gzip;q=0", "", forever},
      {"/assets/app-DlCNu72J.js", "", "", forever},
      {"/assets/inter-CF3RwP-h.woff2", "br", "br", forever},
      {"/assets/inter-CF3RwP-h.woff2", "gzip", "", forever},  // gzip saves nothing on it
      {"/favicon.svg", "gzip", "gzip", "no-cache"},
      {"/favicon.svg", "identity", "", "no-cache"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.path) + " / " + test.accept);
    const AssetEntry* entry = table.asset_entry(test.path);
    ASSERT_NE(entry, nullptr);
    const sidecar::HttpResponse answer = ask(test.path, test.accept);
    EXPECT_EQ(answer.result_int(), 200u);
    EXPECT_EQ(answer[boost::beast::http::field::content_encoding], test.coding);
    // The header is expected on uncoded answers too, so that a cache does not give one client's
    // form to another that accepts different codings.
    EXPECT_EQ(answer[boost::beast::http::field::vary], "Accept-Encoding");
    EXPECT_EQ(answer[boost::beast::http::field::cache_control], test.cache_control);
    // The br, gzip and plain forms share one tag although their bytes differ, so the tag has to be
    // a weak one.
    const std::string etag = "W/" + std::string(entry->etag);
    EXPECT_EQ(answer[boost::beast::http::field::etag], etag);
    const std::string_view coding = test.coding;
    const std::string expected = coding == "br"     ? std::string(entry->compressed)
                                 : coding == "gzip" ? std::string(entry->gzip)
                                                    : *table.asset_get(test.path);
    EXPECT_TRUE(answer.body() == expected);

    // The matching tag stands second in the list, so the whole header has to be searched, not just
    // its first tag.
    const sidecar::HttpResponse again = ask(test.path, test.accept, "\"x\", " + etag);
    EXPECT_EQ(again.result_int(), 304u);
    EXPECT_TRUE(again.body().empty());
    EXPECT_EQ(again[boost::beast::http::field::etag], etag);
    // The tag without its "W/" must match as well, since If-None-Match uses the weak comparison,
    // which ignores that prefix.
    EXPECT_EQ(ask(test.path, test.accept, std::string(entry->etag)).result_int(), 304u);
    EXPECT_EQ(again[boost::beast::http::field::cache_control], test.cache_control);
  }
  EXPECT_NE(table.asset_entry("/favicon.svg")->etag, table.asset_entry("/assets/app-DlCNu72J.js")->etag);

  // The index carries the page key, so it is always asked for again and tagged as served.
  for (const char* target : {"/", "/index.html", "/goals/12"}) {
    SCOPED_TRACE(target);
    const sidecar::HttpResponse index = ask(target, "br, gzip");
    EXPECT_EQ(index.result_int(), 200u);
    EXPECT_NE(index.body().find("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(index[boost::beast::http::field::cache_control], "no-cache");
    EXPECT_EQ(index[boost::beast::http::field::content_encoding], "");
    const std::string etag(index[boost::beast::http::field::etag]);
    // The inserted key changes the page's bytes. With the table's tag, a client could keep a page
    // that holds an outdated key.
    EXPECT_NE(etag, table.asset_entry("/index.html")->etag) << "the tag of the page without its key";
    EXPECT_FALSE(etag.starts_with("W/"));
    // The tag came from a request that accepted br and gzip, yet it matches here without any
    // coding, because the index is sent in one uncoded form.
    EXPECT_EQ(ask(target, "", etag).result_int(), 304u);
    EXPECT_EQ(ask(target, "", "\"stale\"").result_int(), 200u);
  }
}

// The type each kind of built file must be served with, by its extension; any other extension in
// the build output fails, so a new kind of file gets a type before it ships.
std::string expected_media_type(const std::string& path) {
  static const std::map<std::string, std::string> types = {
      {"html", "text/html"},        {"js", "text/javascript"}, {"css", "text/css"},
      {"json", "application/json"}, {"svg", "image/svg+xml"},  {"png", "image/png"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},   {"ttf", "font/ttf"},
  };
  // extension() keeps its dot, which substr(1) removes: "/assets/x.woff2" is looked up as "woff2".
  // The lookup minds case, and an unknown extension gives an empty string, which the caller treats
  // as a failure.
  const auto found = types.find(fs::path(path).extension().string().substr(1));
  return found == types.end() ? "" : found->second;
}

// Every chunk, the editor's workers and its icon font, and the other fonts, as the desktop host's
// scheme (the asset table) and the stand-in's pages (the same table behind StaticPages) serve them.
TEST(EmbeddedAssets, TheHostAndTheStandInServeEveryChunkWorkerAndFontWithItsType) {
  const auto files = built_front_end();
  const AssetTable table = embedded_asset_table();
  const sidecar::StaticPages pages(std::make_shared<sidecar::AssetPageSource>(table), "0123456789abcdef");
  std::size_t workers = 0, fonts = 0, chunks = 0;
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path);
    const std::string type = expected_media_type(path);
    ASSERT_NE(type, "") << "no type is known for this built file";
    if (path.ends_with(".js")) {
      ++(path.find(".worker") != std::string::npos ? workers : chunks);
    }
    if (type.starts_with("font/")) {
      ++fonts;
    }

    const auto served = serve_asset_request(table, path);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->second, type);

    sidecar::HttpRequest request{boost::beast::http::verb::get, path, 11};
    // The request names no accepted coding, so the body arrives uncompressed and can be compared
    // with the file on disk.
    const sidecar::HttpResponse answer = pages.respond(request, path);
    EXPECT_EQ(answer.result_int(), 200u);
    const std::string served_type(answer[boost::beast::http::field::content_type]);
    // StaticPages adds the charset to text types only: "text/css" becomes "text/css;
    // charset=utf-8", while "application/json" stays as it is. The asset table's own answer above
    // carries the bare type.
    EXPECT_EQ(served_type, type.starts_with("text/") ? type + "; charset=utf-8" : type);
    EXPECT_EQ(answer["X-Content-Type-Options"], "nosniff");
    // The index is left out because its served body has the page key inserted and so differs from
    // the file.
    if (path != "/index.html") {
      EXPECT_TRUE(answer.body() == bytes);
    }
  }
  // The build has the kinds this test is about: the engine's workers beside the chunks, and fonts.
  EXPECT_GE(workers, 5u);
  EXPECT_GT(chunks, 10u);
  EXPECT_GT(fonts, 0u);
  EXPECT_TRUE(std::ranges::any_of(files, [](const auto& file) { return file.first.ends_with(".ttf"); }));
}

}  // namespace
}  // namespace kestrune::manifest
