// Serving the built front end: content types, client-side routes, the not-built answer, and
// paths that try to leave the folder.
#include "sidecar/http/static_pages.h"

#include <gtest/gtest.h>

#include "sidecar/http/content_negotiation.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;

// Requests pages from a running server that serves a front-end folder, and calls the helpers for
// page paths, content types, entity tags and content codings directly. The fixture starts the
// server, then puts files with a known text outside that folder and links to them inside it, so a
// path that gets out would show that text in the answer. The tests change the folder while the
// server runs, so they rely on it noticing files and links that come or go after start().
class StaticPagesTest : public ServerTest {
 protected:
  void SetUp() override {
    start();
    write_file(folder_.path() / "secret.txt", "outside the front end");
    write_file(folder_.path() / "outside" / "secret.txt", "outside the front end");
    // Two links lead out of the folder, one to a file and one to a directory. The third, alias.js,
    // points to a file within the folder and must still be served.
    fs::create_symlink(folder_.path() / "secret.txt", frontend_folder() / "escape.txt");
    fs::create_directory_symlink(folder_.path() / "outside", frontend_folder() / "linked");
    fs::create_symlink(frontend_folder() / "assets" / "app.js", frontend_folder() / "alias.js");
  }
};

TEST_F(StaticPagesTest, ServesFilesWithTheirContentType) {
  struct Case {
    const char* target;
    const char* content_type;
    std::string_view body;
  };
  // The index page as served: with the page key written in first.
  const std::string served_index =
      "<meta name=\"kestrune-page-key\" content=\"" + page_key() + "\">" + std::string(index_html);
  // Escaped dots, single-dot segments and doubled slashes all lead to the same file. /missions/42
  // has no file and gets the index page, whereas /assets/missing.js in the next test is a 404.
  const Case cases[] = {
      {"/", "text/html; charset=utf-8", served_index},
      {"/index.html", "text/html; charset=utf-8", served_index},
      {"/assets/app.js", "text/javascript; charset=utf-8", app_js},
      {"/assets/style.css", "text/css; charset=utf-8", "body{margin:0}"},
      {"/logo.svg", "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
      {"/assets/app%2Ejs", "text/javascript; charset=utf-8", app_js},
      {"/assets/./app.js", "text/javascript; charset=utf-8", app_js},
      {"//assets//app.js", "text/javascript; charset=utf-8", app_js},
      {"/alias.js", "text/javascript; charset=utf-8", app_js},     // a link that stays inside is fine
      {"/missions/42", "text/html; charset=utf-8", served_index},  // client-side route
      {"/settings?tab=general", "text/html; charset=utf-8", served_index},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.target);
    HttpAnswer answer = get(test.target);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-type"), test.content_type);
    EXPECT_EQ(answer.body, test.body);
  }
}

TEST_F(StaticPagesTest, PathsLeavingTheFolderAreNotFound) {
  // The parent steps come plain and escaped. /%2E%2E%2Fsecret.txt is a single segment until it is
  // decoded and then reads ../secret.txt, so a check made before decoding would miss it.
  const char* targets[] = {
      "/../secret.txt",
      "/assets/../../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/assets/..%2F..%2Fsecret.txt",
      "/escape.txt",
      "/linked/secret.txt",
      "/index.html%00.js",
      "/assets/missing.js",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    HttpAnswer answer = get(target);
    EXPECT_EQ(answer.status, 404);
    // The status alone would not show that the file's text was sent along with it.
    EXPECT_EQ(answer.body.find("outside the front end"), std::string::npos);
  }
}

TEST_F(StaticPagesTest, WithoutABuiltFrontEndPagesSayItIsNotBuilt) {
  // The server is already running, so the missing page has to be noticed at the request. The
  // client-side route depends on the same file and must give the same answer as the root.
  fs::remove(frontend_folder() / "index.html");
  for (const char* target : {"/", "/missions/42"}) {
    SCOPED_TRACE(target);
    HttpAnswer answer = get(target);
    EXPECT_EQ(answer.status, 503);
    EXPECT_TRUE(answer.header("content-type").starts_with("text/plain"));
    EXPECT_NE(answer.body.find("not been built"), std::string::npos) << answer.body;
  }
}

// A folder keeps no compressed forms: its files go out whole, each with a tag the client can send
// back, and are asked for again on every load.
TEST_F(StaticPagesTest, FolderPagesCarryATagAndAnUnchangedOneIsAnsweredWithoutItsBytes) {
  for (const char* target : {"/", "/assets/app.js", "/missions/42"}) {
    SCOPED_TRACE(target);
    const HttpAnswer first = get(target, {{"Accept-Encoding", "br, gzip"}});
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.header("cache-control"), "no-cache");
    EXPECT_FALSE(first.has_header("content-encoding"));
    const std::string etag = first.header("etag");
    // More than two characters means that something stands between the quotes; an empty quoted tag
    // would fail here.
    ASSERT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;

    // A foreign tag comes first in the list, so the match has to look past the first element.
    const HttpAnswer again = get(target, {{"If-None-Match", "\"other\", " + etag}});
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());
    EXPECT_EQ(again.header("etag"), etag);
    // With only a foreign tag the whole body must come back; otherwise a client holding an old
    // copy would keep it.
    EXPECT_EQ(get(target, {{"If-None-Match", "\"other\""}}).body, first.body);
  }
}

TEST(ContentCodingChoice, FollowsTheWeightsOfAcceptEncoding) {
  // A missing weight counts as 1, so in "gzip;q=0.5, identity" identity wins by 1 to 0.5. Identity
  // that is not named does not compete: gzip at 0.5 alone is still chosen. On equal weights brotli
  // goes before gzip. In "*;q=0.3, br;q=0" the star gives gzip 0.3, while brotli's own entry rules
  // it out.
  const std::pair<const char*, ContentCoding> cases[] = {
      {"", ContentCoding::identity},
      {"gzip, deflate, br", ContentCoding::brotli},
      {"gzip", ContentCoding::gzip},
      {"GZIP;Q=0.5", ContentCoding::gzip},
      {"x-gzip", ContentCoding::gzip},
      {"br;q=0.5, gzip;q=0.8", ContentCoding::gzip},
      {"br;q=0.8, gzip;q=0.8", ContentCoding::brotli},
      {"br;q=0, gzip;q=0", ContentCoding::identity},
      {"br;q=0, gzip", ContentCoding::gzip},
      {"*", ContentCoding::brotli},
      {"*;q=0.3, br;q=0", ContentCoding::gzip},
      {"gzip;q=0.5, identity", ContentCoding::identity},
      {"gzip, identity;q=0.5", ContentCoding::gzip},
      {"deflate, compress", ContentCoding::identity},
      {"br;q=abc, gzip;q=0.2", ContentCoding::gzip},  // a malformed weight drops its element
      {"br;q=2", ContentCoding::identity},
      {" br ; level=5 ; q=1.0 ,,", ContentCoding::brotli},
  };
  for (const auto& [header, expected] : cases) EXPECT_EQ(preferred_coding(header), expected) << header;
}

TEST(EntityTags, MatchByValueWeakOrStrongAndStarMatchesAll) {
  // The weak prefix is ignored on either side. The value has to match whole and in its quotes, so
  // abcd and an unquoted abc both fail, and an empty header matches nothing.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"\"abc\"", "\"abc\"", true},        {"W/\"abc\"", "\"abc\"", true}, {"\"abc\"", "W/\"abc\"", true},
      {"\"x\", \"abc\"", "\"abc\"", true}, {"*", "\"abc\"", true},         {"", "\"abc\"", false},
      {"\"abcd\"", "\"abc\"", false},      {"abc", "\"abc\"", false},
  };
  for (const auto& [header, etag, expected] : cases)
    EXPECT_EQ(entity_tag_matches(header, etag), expected) << header;
  EXPECT_EQ(entity_tag_of("a"), entity_tag_of("a"));
  EXPECT_NE(entity_tag_of("a"), entity_tag_of("b"));
}

TEST_F(StaticPagesTest, PagesCannotBeWritten) {
  // GET serves this same target, so the 405 is about the method and not about the path.
  HttpAnswer answer = send_request(port(), boost::beast::http::verb::post, "/index.html");
  EXPECT_EQ(answer.status, 405);
  EXPECT_EQ(answer.json()["code"], "METHOD_NOT_ALLOWED");
}

TEST(PagePath, NormalisesOrRefuses) {
  // nullopt means refused, which differs from the empty string that the root gives. A parent step
  // is refused even where it would stay inside, as in /a/../b, and also when it only appears after
  // decoding, as in /a%2F..%2Fb.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/", ""},
      {"/a/./b//c", "a/b/c"},
      {"/a%20b.txt", "a b.txt"},
      {"/a/../b", std::nullopt},
      {"/%2e%2e", std::nullopt},
      {"/a%2F..%2Fb", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/a%zz", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(normalise_page_path(path), expected) << path;
}

TEST(ContentType, ByExtensionIgnoringCase) {
  // The last extension decides, so editor.worker.wasm is typed by wasm. A name without an
  // extension, such as LICENSE, falls back to the general binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/APP.JS", "text/javascript; charset=utf-8"},
      {"fonts/inter.woff2", "font/woff2"},
      {"editor.worker.wasm", "application/wasm"},
      {"archive.tar.gz", "application/octet-stream"},
      {"LICENSE", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace kestrune::sidecar::testing
