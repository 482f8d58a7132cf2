// A project's files through the running server: paths travel as one escaped segment and never
// leave the project's folder, raw bytes cannot run as the page, search is literal, and the
// machine's own folders open only under the allowed roots.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "sidecar/files/project_files.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

// Binary mode keeps the bytes exactly as stored. A file that cannot be opened gives an empty
// string, the same as an empty file, so a test that expects "" needs its own check that the file
// exists.
std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test starts with a running server and one registered project. The project folder holds two
// files and a link "out" to a sibling folder, so a request that follows the link would show up as
// a change or a leak in beside().
class FilesApiTest : public ServerTest {
 protected:
  // The server has to be up first because creating the project is itself a request. The assertion
  // on 201 is fatal, so a test body does not run with an empty project_.
  void SetUp() override {
    start();
    fs::create_directories(root() / "src");
    write_file(root() / "src" / "a.ts", "export const a = 1;\n");
    write_file(root() / "notes #1.md", "# Notes\n");
    fs::create_directories(beside());
    write_file(beside() / "secret.txt", "secret");
    fs::create_directory_symlink(beside(), root() / "out");
    HttpAnswer created = send_json(port(), http::verb::post, "/api/projects",
                                   {{"name", "shop"}, {"directory", root().string()}});
    ASSERT_EQ(created.status, 201u) << created.body;
    project_ = created.json()["id"];
  }
  fs::path root() const { return folder_.path() / "project"; }
  fs::path beside() const { return folder_.path() / "beside"; }
  // The argument goes into the URL unchanged, so callers must escape it themselves: "src/a.ts" is
  // passed as "src%2Fa.ts", which keeps the whole path in one segment.
  std::string files(std::string_view escaped) const {
    return "/api/projects/" + project_ + "/files/" + std::string(escaped);
  }
  // The body chooses the action: "content" writes the file and "rename" moves it. A rename target
  // is plain JSON text, so unlike the path in the URL it is not escaped.
  HttpAnswer put(std::string_view escaped, const json& body) {
    return send_json(port(), http::verb::put, files(escaped), body);
  }

  std::string project_;
};

TEST_F(FilesApiTest, PathsStayInsideTheProjectWhateverTheyHold) {
  // Escaped names with "/", a blank and "#" reach the file they name.
  HttpAnswer nested = get(files("src%2Fa.ts"), bearer());
  ASSERT_EQ(nested.status, 200u) << nested.body;
  EXPECT_EQ(nested.json()["content"], "export const a = 1;\n");
  EXPECT_EQ(get(files("notes%20%231.md"), bearer()).json()["content"], "# Notes\n");
  // "new dir" does not exist yet, so this write also has to create the folder. "%23" must arrive
  // as "#" in the file name.
  ASSERT_EQ(put("new%20dir%2Fb%23.ts", {{"content", "b"}}).status, 200u);
  EXPECT_EQ(read_whole(root() / "new dir" / "b#.ts"), "b");

  struct Case {
    http::verb method;
    std::string escaped;
    // Null means the request is sent without a body, as for GET and DELETE.
    json body;
  };
  // The rows cover climbing with "..", an absolute path, a zero byte and the link "out", each
  // through reading, writing, renaming or deleting where it applies. "src/a.ts" exists, so the row
  // with %00 would succeed if the path were cut at the zero byte. The rename rows put the outside
  // path in the target instead of the source.
  const Case refused[] = {
      {http::verb::get, "..%2Fbeside%2Fsecret.txt", nullptr},
      {http::verb::get, "%2Fetc%2Fpasswd", nullptr},
      {http::verb::get, "src%2Fa.ts%00.png", nullptr},
      {http::verb::get, "out%2Fsecret.txt", nullptr},
      {http::verb::put, "out%2Fsecret.txt", {{"content", "overwritten"}}},
      {http::verb::put, "out%2Fnew.txt", {{"content", "planted"}}},
      {http::verb::put, "out%2Fdeep%2Fnew.txt", {{"content", "planted"}}},
      {http::verb::put, "out%2Fsecret.txt", {{"rename", "stolen.txt"}}},
      {http::verb::put, "src%2Fa.ts", {{"rename", "out/moved.ts"}}},
      {http::verb::put, "src%2Fa.ts", {{"rename", "../x"}}},
      {http::verb::put, "a%2F..%2F..%2Fx", {{"content", "planted"}}},
      {http::verb::delete_, "out%2Fsecret.txt", nullptr},
      {http::verb::delete_, "out", nullptr},
  };
  for (const Case& test : refused) {
    HttpAnswer answer = test.body.is_null() ? send_request(port(), test.method, files(test.escaped), bearer())
                                            : send_json(port(), test.method, files(test.escaped), test.body);
    // The rows are refused for different reasons, so only the error class is checked here, not one
    // exact status.
    EXPECT_GE(answer.status, 400u) << test.escaped << " " << test.body.dump();
    EXPECT_TRUE(answer.json().contains("error")) << answer.body;
    // The closing quote matters: an error may name "secret.txt", but the file's content as a JSON
    // string would end in secret followed by a quote.
    EXPECT_EQ(answer.body.find("secret\""), std::string::npos) << answer.body;
  }

  // An error answer alone does not prove that nothing happened, so the disk is checked as well. A
  // planted new.txt or deep folder would appear in this list, and a moved secret.txt would be
  // missing from it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(beside())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(read_whole(beside() / "secret.txt"), "secret");
  // Both "../x" and "a/../../x", taken from the project folder, would land here, one level above
  // it.
  EXPECT_FALSE(fs::exists(folder_.path() / "x"));
  EXPECT_EQ(read_whole(root() / "src" / "a.ts"), "export const a = 1;\n");
}

// The steps build on each other: the text written to a.ts is followed through a refused rename and
// then a successful one, and the deletions at the end rely on a.ts having left "src".
TEST_F(FilesApiTest, WritesRenamesAndDeletesKeepWhatExists) {
  EXPECT_EQ(put("src%2Fempty.ts", {{"content", ""}}).status, 200u);
  // Checked by file type because read_whole would also return "" if the empty write had created
  // nothing.
  EXPECT_TRUE(fs::is_regular_file(root() / "src" / "empty.ts"));
  EXPECT_EQ(put("src%2Fa.ts", {{"content", "changed"}}).status, 200u);
  EXPECT_EQ(read_whole(root() / "src" / "a.ts"), "changed");

  // A rename onto something that exists is refused; a new target's folders are made.
  EXPECT_EQ(put("src%2Fa.ts", {{"rename", "src/empty.ts"}}).status, 409u);
  EXPECT_EQ(read_whole(root() / "src" / "empty.ts"), "");
  EXPECT_EQ(put("src%2Fa.ts", {{"rename", "lib/moved.ts"}}).status, 200u);
  // "changed" arriving here also shows that the refused rename before it left the source whole.
  EXPECT_EQ(read_whole(root() / "lib" / "moved.ts"), "changed");
  // A folder cannot be moved into itself.
  EXPECT_EQ(put("src", {{"rename", "src/inner"}}).status, 400u);
  // A PUT must carry exactly one of "content" and "rename"; neither and both are each refused.
  EXPECT_EQ(put("src%2Fx.ts", json::object()).status, 400u);
  EXPECT_EQ(put("src%2Fx.ts", {{"content", "a"}, {"rename", "b"}}).status, 400u);

  // A folder goes only when empty, so deleting without asking cannot take a folder's files.
  EXPECT_EQ(send_request(port(), http::verb::delete_, files("src"), bearer()).status, 409u);
  // After the rename above, empty.ts is the only thing left in "src". Once it is deleted the same
  // request on the folder succeeds, and repeating it gives 404.
  EXPECT_TRUE(fs::exists(root() / "src" / "empty.ts"));
  EXPECT_EQ(send_request(port(), http::verb::delete_, files("src%2Fempty.ts"), bearer()).status, 200u);
  EXPECT_EQ(send_request(port(), http::verb::delete_, files("src"), bearer()).status, 200u);
  EXPECT_FALSE(fs::exists(root() / "src"));
  EXPECT_EQ(send_request(port(), http::verb::delete_, files("src"), bearer()).status, 404u);
}

TEST_F(FilesApiTest, LargeAndBinaryFilesAreNotOpenedAsText) {
  // The length is given because the literal contains zero bytes, which would otherwise end the
  // string after "PNG".
  write_file(root() / "image.bin", std::string("\x89PNG\0\0", 6));
  write_file(root() / "latin1.txt", "caf\xe9");
  // One byte more than 5 MiB, that is 5,242,881 bytes. The content is plain letters, so only its
  // size can be the reason for the refusal.
  write_file(root() / "big.txt", std::string(5 * 1024 * 1024 + 1, 'a'));
  for (std::string_view name : {"image.bin", "latin1.txt", "big.txt"}) {
    HttpAnswer answer = get(files(name), bearer());
    EXPECT_GE(answer.status, 400u) << name;
    // The answer must not carry partial or repaired text, since an editor could save that back
    // over the real file.
    EXPECT_FALSE(answer.json().contains("content")) << name;
    EXPECT_FALSE(answer.json()["error"].get<std::string>().empty()) << name;
  }
  EXPECT_EQ(get(files("missing.txt"), bearer()).status, 404u);
}

TEST_F(FilesApiTest, RawBytesCannotRunAsThePage) {
  write_file(root() / "logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>");
  write_file(root() / "page.html", "<script>alert(1)</script>");
  // The upper-case extension checks that the content type is found regardless of case. The
  // explicit length of 9 keeps the trailing zero byte in the file.
  write_file(root() / "pixel.PNG", std::string("\x89PNG\r\n\x1a\n\0", 9));
  struct Case {
    std::string name;
    std::string content_type;
    bool attachment;
  };
  // The SVG keeps its image type so that it can be shown as a picture, although it contains a
  // script; the HTML page is given a neutral type and offered as a download.
  const Case cases[] = {
      {"logo.svg", "image/svg+xml", false},
      {"page.html", "application/octet-stream", true},
      {"pixel.PNG", "image/png", false},
  };
  for (const Case& test : cases) {
    HttpAnswer answer = get(files(test.name) + "?raw=1", bearer());
    ASSERT_EQ(answer.status, 200u) << test.name;
    EXPECT_EQ(answer.body, read_whole(root() / test.name)) << test.name;
    EXPECT_EQ(answer.header("content-type"), test.content_type) << test.name;
    // "nosniff" stops a browser from guessing another type from the bytes, and the "sandbox"
    // policy stops scripts from running if the file is opened as a document of its own.
    EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << test.name;
    EXPECT_EQ(answer.header("content-security-policy"), "sandbox") << test.name;
    // Both sides are booleans, so the row for an image also fails if the download header is
    // present.
    EXPECT_EQ(answer.header("content-disposition") == "attachment", test.attachment) << test.name;
  }
}

// The same project is listed at two depths: 2 shows where the listing stops, and 10 shows that it
// reaches the innermost file.
TEST_F(FilesApiTest, TheTreeListsFoldersFirstDownToTheDepthAsked) {
  fs::create_directories(root() / ".git" / "objects");
  fs::create_directories(root() / "src" / "deep" / "deeper");
  write_file(root() / "src" / "deep" / "deeper" / "z.py", "print(1)\n");
  write_file(root() / "Makefile", "all:\n");

  HttpAnswer answer = get("/api/projects/" + project_ + "/files?depth=2", bearer());
  ASSERT_EQ(answer.status, 200u) << answer.body;
  json body = answer.json();
  EXPECT_EQ(body["directory"], root().string());
  std::vector<std::string> top;
  for (const json& entry : body["tree"]) top.push_back(entry["name"]);
  // The link beside the project is left out; .git too.
  EXPECT_EQ(top, (std::vector<std::string>{"src", "Makefile", "notes #1.md"}));
  const json& src = body["tree"][0];
  EXPECT_EQ(src["type"], "directory");
  EXPECT_EQ(src["children"][0]["path"], "src/deep");
  // With depth 2, "src" is level one and "src/deep" level two. A folder at the last level has no
  // "children" key at all, so it can be told apart from an empty one.
  EXPECT_FALSE(src["children"][0].contains("children"));
  EXPECT_EQ(src["children"][1]["path"], "src/a.ts");
  EXPECT_EQ(src["children"][1]["extension"], "ts");
  // "export const a = 1;" is 19 characters, and the line break makes 20.
  EXPECT_EQ(src["children"][1]["size"], 20);
  EXPECT_FALSE(body["tree"][1].contains("extension"));

  json deep = get("/api/projects/" + project_ + "/files?depth=10", bearer()).json();
  // z.py sits on level four: src, deep, deeper, then the file.
  EXPECT_EQ(deep["tree"][0]["children"][0]["children"][0]["children"][0]["path"], "src/deep/deeper/z.py");
  // Depth 10 was answered above, so 11 is the first value too large; zero and words are refused as
  // well, not replaced by a default.
  for (std::string_view depth : {"0", "11", "two"})
    EXPECT_EQ(get("/api/projects/" + project_ + "/files?depth=" + std::string(depth), bearer()).status, 400u);
}

TEST_F(FilesApiTest, SearchIsLiteralIgnoresCaseAndKeepsItsLimit) {
  // "axb" would match if the dot were a pattern character. The other two lines match, one of them
  // only because case is ignored.
  write_file(root() / "src" / "dots.txt", "axb\nA.B here\n  a.b indented\n");
  // Both this file and .git/config contain the text searched for, so the count of 2 below shows
  // that binary files and git's own folder are skipped.
  write_file(root() / "blob.bin", std::string("a.b\0a.b", 7));
  write_file(root() / ".git" / "config", "a.b\n");
  // Five files with two matching lines each give ten matches, enough to tell a limit of 3 from no
  // limit.
  for (int i = 0; i < 5; ++i) write_file(root() / ("many" + std::to_string(i) + ".txt"), "needle\nneedle\n");
  auto search = [&](std::string_view query) {
    HttpAnswer answer = get("/api/projects/" + project_ + "/search?" + std::string(query), bearer());
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.json()["results"];
  };

  json dots = search("q=a.b&limit=30");
  ASSERT_EQ(dots.size(), 2u) << dots.dump();
  // Lines count from 1, so the second line of dots.txt is reported as 2, and the text keeps its
  // own case. The next check shows that leading blanks are kept too.
  EXPECT_EQ(dots[0], (json{{"path", "src/dots.txt"}, {"line", 2}, {"text", "A.B here"}}));
  EXPECT_EQ(dots[1]["text"], "  a.b indented");
  EXPECT_EQ(search("q=NEEDLE&limit=3").size(), 3u);
  EXPECT_EQ(search("q=needle").size(), 10u);
  EXPECT_EQ(get("/api/projects/" + project_ + "/search?q=%20&limit=3", bearer()).status, 400u);
  EXPECT_EQ(get("/api/projects/" + project_ + "/search?q=a&limit=101", bearer()).status, 400u);
}

// Works on a fresh folder directly under /tmp, because these requests name absolute paths on the
// machine and not paths in a project.
class MachinePathsTest : public ServerTest {
 protected:
  void SetUp() override {
    start();
    std::string pattern = "/tmp/kestrune-open-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern holds
    // the real path only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    under_tmp_ = pattern;
  }
  // remove_all deletes a link itself and does not follow it, so "etc-link" goes while /etc stays
  // untouched.
  void TearDown() override { fs::remove_all(under_tmp_); }
  fs::path under_tmp_;
};

TEST_F(MachinePathsTest, OnlyPathsUnderTheRootsOpenOnceLinksAreResolved) {
  fs::create_directories(under_tmp_ / "folder" / "inner");
  write_file(under_tmp_ / "folder" / "file.txt", "hello\n");
  fs::create_directory_symlink("/etc", under_tmp_ / "etc-link");
  struct Case {
    fs::path path;
    unsigned status;
    // For status 200 this is the expected "type" of the answer, otherwise its error "code".
    std::string code_or_type;
  };
  // /etc is named directly, through a link, and by climbing: the test folder is two levels below
  // "/", so two ".." steps lead back there. A missing path under the allowed root gives 404
  // instead of 403.
  const Case cases[] = {
      {"/etc", 403, "ACCESS_DENIED"},
      {under_tmp_ / "etc-link", 403, "ACCESS_DENIED"},
      {under_tmp_ / "etc-link" / "hostname", 403, "ACCESS_DENIED"},
      {under_tmp_ / ".." / ".." / "etc", 403, "ACCESS_DENIED"},
      {under_tmp_ / "missing", 404, "FILE_NOT_FOUND"},
      {under_tmp_ / "folder", 200, "directory"},
      {under_tmp_ / "folder" / "file.txt", 200, "file"},
  };
  for (const Case& test : cases) {
    HttpAnswer answer = get("/api/files/open?path=" + test.path.string(), bearer());
    ASSERT_EQ(answer.status, test.status) << test.path << ": " << answer.body;
    json body = answer.json();
    EXPECT_EQ(test.status == 200 ? body["type"] : body["code"], test.code_or_type) << test.path;
  }
  json folder = get("/api/files/open?path=" + (under_tmp_ / "folder").string(), bearer()).json();
  // A set makes the comparison independent of the order of the listing.
  std::set<std::pair<std::string, std::string>> entries;
  for (const json& entry : folder["entries"]) entries.emplace(entry["name"], entry["type"]);
  EXPECT_EQ(entries,
            (std::set<std::pair<std::string, std::string>>{{"file.txt", "file"}, {"inner", "directory"}}));
  EXPECT_EQ(get("/api/files/open?path=" + (under_tmp_ / "folder" / "file.txt").string(), bearer())
                .json()["content"],
            "hello\n");
  EXPECT_EQ(get("/api/files/open?path=relative%2Fpath", bearer()).status, 400u);
}

// Keys and credentials under the allowed roots are neither listed nor opened: the server's own
// data folder (browser access's TLS key among them), SSH and GnuPG keys, the agents' logins.
TEST_F(MachinePathsTest, FoldersOfSecretsAreNeitherListedNorOpened) {
  const fs::path home = under_tmp_ / "home";
  // notes.txt is the ordinary file among the secrets: it must still be listed, which shows that
  // the home folder as a whole is not blocked.
  for (const char* file : {".ssh/id_ed25519", ".gnupg/private-keys-v1.d/key", ".claude/.credentials.json",
                           ".claude.json", ".codex/auth.json", ".gemini/oauth_creds.json", "notes.txt"})
    write_file(home / file, "secret");
  // A link with a harmless name leads to the keys, so a check on the requested name alone would
  // not be enough.
  fs::create_directory_symlink(home / ".ssh", home / "keys");
  write_file(data_folder() / "browser-access" / "private-key.pem", "secret");
  const char* earlier = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string kept = earlier ? earlier : "";
  ::setenv("HOME", home.c_str(), 1);
  const fs::path refused[] = {
      home / ".ssh",
      home / ".ssh" / "id_ed25519",
      home / "keys" / "id_ed25519",
      home / ".gnupg" / "private-keys-v1.d" / "key",
      home / ".claude" / ".credentials.json",
      home / ".claude.json",
      home / ".codex" / "auth.json",
      home / ".gemini",
      data_folder(),
      data_folder() / "browser-access" / "private-key.pem",
      data_folder() / "browser-access" / ".." / "browser-access",
  };
  for (const fs::path& path : refused) {
    HttpAnswer answer = get("/api/files/open?path=" + path.string(), bearer());
    EXPECT_EQ(answer.status, 403u) << path << ": " << answer.body;
    EXPECT_EQ(answer.body.find("secret\""), std::string::npos) << path;
  }
  HttpAnswer listing = get("/api/files/open?path=" + home.string(), bearer());
  ASSERT_EQ(listing.status, 200u) << listing.body;
  std::set<std::string> listed;
  // Kept in a variable because a loop directly over listing.json()["entries"] would refer into a
  // temporary that is already destroyed.
  const json home_entries = listing.json()["entries"];
  for (const json& entry : home_entries) listed.insert(entry["name"].get<std::string>());
  EXPECT_EQ(listed, std::set<std::string>{"notes.txt"}) << listing.body;
  std::set<std::string> beside_data;
  const json data_entries =
      get("/api/files/open?path=" + data_folder().parent_path().string(), bearer()).json()["entries"];
  for (const json& entry : data_entries) beside_data.insert(entry["name"].get<std::string>());
  // Without this check an empty listing would also pass the next one, and the missing data folder
  // would prove nothing.
  EXPECT_FALSE(beside_data.empty());
  EXPECT_FALSE(beside_data.contains("data"));
  ::setenv("HOME", kept.c_str(), 1);
}

// Another process that can write in the project swaps the link "dir" between a folder inside and
// one outside, over and over, while the server reads and changes "dir/kept.txt": whatever the
// timing, nothing outside is read, written, moved or deleted.
TEST(ProjectFilesRaceTest, ALinkSwappedInAfterTheCheckLeadsNowhereOutside) {
  // Calls the file functions directly, without a server, so that thousands of rounds fit between
  // the swaps of the link.
  TemporaryFolder folder;
  const fs::path root = folder.path() / "project";
  const fs::path outside = folder.path() / "outside";
  fs::create_directories(root / "real");
  write_file(outside / "kept.txt", "outside");
  struct Case {
    std::string_view name;
    std::function<bool()> act;  // false when it read what is outside
  };
  // Whether a call succeeds or is refused depends on the timing, and both are fine, so the results
  // of writes, renames and deletes are dropped. Only the read can report a failure by itself; the
  // others are judged afterwards by the state of the outside folder.
  const Case cases[] = {
      {"write", [&] { return (void)write_project_file(root, "dir/kept.txt", "changed"), true; }},
      {"read",
       [&] {
         auto text = read_project_text(root, "dir/kept.txt");
         return !text || *text != "outside";
       }},
      {"rename", [&] { return (void)rename_project_path(root, "dir/kept.txt", "dir/moved.txt"), true; }},
      {"rename into",
       [&] { return (void)rename_project_path(root, "real/kept.txt", "dir/moved.txt"), true; }},
      {"delete", [&] { return (void)delete_project_path(root, "dir/kept.txt"), true; }},
  };
  for (const Case& row : cases) {
    std::atomic<bool> done = false;
    // The new link is made as "next" and then renamed over "dir". The rename replaces the old link
    // in one step, so after the first round "dir" is always there and leads either to "real" or
    // outside.
    std::thread swapper([&] {
      for (bool in = true; !done; in = !in) {
        std::error_code ignored;
        fs::remove(root / "next", ignored);
        fs::create_directory_symlink(in ? fs::path("real") : outside, root / "next", ignored);
        fs::rename(root / "next", root / "dir", ignored);
      }
    });
    bool read_outside = false;
    for (int i = 0; i < 2000; ++i) {
      // Earlier rounds may have changed, moved or deleted the file, so it is put back to give each
      // round something to act on.
      write_file(root / "real" / "kept.txt", "inside");
      // act() stands first so that it runs in every round; the other way round, the first outside
      // read would short-circuit all later calls.
      read_outside = !row.act() || read_outside;
    }
    // The swapper loops until this is set, so join would never return without it.
    done = true;
    swapper.join();
    EXPECT_FALSE(read_outside) << row.name;
    EXPECT_EQ(read_whole(outside / "kept.txt"), "outside") << row.name;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside)) names.insert(entry.path().filename().string());
    // A moved.txt here would mean that a rename had landed outside through the link.
    EXPECT_EQ(names, std::set<std::string>{"kept.txt"}) << row.name;
  }
}

}  // namespace
}  // namespace kestrune::sidecar::testing
