// The preview of a goal's project: one loopback file server per goal that serves only the goal's
// own project folder, read-only, no dot-file, only to whoever has the key the start answered, and
// stops with its goal and with the stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <fstream>
#include <limits>
#include <list>

#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

// The peak resident size of this process so far, in bytes, as the kernel counts it.
std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return 0;
}

// What a client that reads an answer piece by piece saw, without holding the body.
struct StreamedAnswer {
  unsigned status = 0;
  std::string content_length;
  std::uint64_t length = 0;
  std::string head;  // the first bytes
  std::string tail;  // the last bytes
  std::uint64_t non_zero = 0;
};

StreamedAnswer stream_get(std::uint16_t port, const std::string& target, const Headers& headers) {
  constexpr std::size_t kept = 16;
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) request.set(name, value);
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  http::read_header(socket, buffer, parser);
  StreamedAnswer answer;
  answer.status = parser.get().result_int();
  answer.content_length = std::string(parser.get()[http::field::content_length]);
  std::vector<char> piece(256 * 1024);
  const std::vector<char> zeros(piece.size(), 0);
  while (!parser.is_done()) {
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    boost::system::error_code error;
    http::read(socket, buffer, parser, error);
    if (error && error != http::error::need_buffer) {
      ADD_FAILURE() << error.message();
      break;
    }
    std::size_t got = piece.size() - parser.get().body().size;
    std::string_view read(piece.data(), got);
    answer.length += got;
    if (std::memcmp(read.data(), zeros.data(), read.size()) != 0)
      answer.non_zero +=
          static_cast<std::uint64_t>(std::ranges::count_if(read, [](char c) { return c != 0; }));
    if (answer.head.size() < kept) answer.head += read.substr(0, kept - answer.head.size());
    answer.tail += read.substr(read.size() - std::min(read.size(), kept));
    if (answer.tail.size() > kept) answer.tail.erase(0, answer.tail.size() - kept);
  }
  return answer;
}

class PreviewApiTest : public ServerTest {
 protected:
  void SetUp() override {
    start();
    write_file(root() / "index.html", "<h1>Shop</h1>");
    write_file(root() / "docs" / "index.html", "<h1>Docs</h1>");
    write_file(root() / "style.css", "h1{}");
    write_file(beside() / "secret.txt", "secret");
    write_file(root() / ".git" / "config", "[remote \"origin\"]\n\turl = https://secret@example.test/r\n");
    write_file(root() / ".env", "TOKEN=secret");
    write_file(root() / "docs" / ".env.local", "TOKEN=secret");
    fs::create_directory_symlink(beside(), root() / "out");
    HttpAnswer project = send_json(port(), http::verb::post, "/api/projects",
                                   {{"name", "shop"}, {"directory", root().string()}});
    ASSERT_EQ(project.status, 201u) << project.body;
    project_ = project.json()["id"];
    goal_ = create_goal({{"title", "Build the shop"}, {"projectId", project_}});
  }

  std::string create_goal(json body) {
    HttpAnswer created = send_json(port(), http::verb::post, "/api/goals", body);
    EXPECT_EQ(created.status, 201u) << created.body;
    return created.json()["id"];
  }
  HttpAnswer start_preview(const json& body) {
    return send_json(port(), http::verb::post, "/api/preview/start", body);
  }
  struct Preview {
    std::uint16_t port = 0;
    std::string key;
  };
  Preview preview_of(const std::string& goal) {
    HttpAnswer answer = start_preview({{"projectDir", root().string()}, {"goalId", goal}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return {answer.json()["port"].get<std::uint16_t>(), answer.json()["key"].get<std::string>()};
  }
  std::uint16_t preview_port(const std::string& goal) { return preview_of(goal).port; }
  // What the browser keeps after opening the preview's address with its key.
  Headers opened(const Preview& preview) {
    HttpAnswer moved = send_request(preview.port, http::verb::get, "/?key=" + preview.key);
    EXPECT_EQ(moved.status, 303u) << moved.body;
    EXPECT_EQ(moved.header("location"), "/");
    std::string cookie = moved.header("set-cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    return {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  }
  fs::path root() const { return folder_.path() / "project"; }
  fs::path beside() const { return folder_.path() / "beside"; }

  std::string project_;
  std::string goal_;
};

TEST_F(PreviewApiTest, ServesTheProjectFolderReadOnlyAndNothingOutsideIt) {
  Preview started = preview_of(goal_);
  std::uint16_t preview = started.port;
  EXPECT_EQ(preview_port(goal_), preview) << "a goal's server is reused";
  const Headers cookie = opened(started);
  Headers at_localhost = cookie;
  at_localhost.emplace_back("Host", "localhost:" + std::to_string(preview));

  HttpAnswer index = send_request(preview, http::verb::get, "/", at_localhost);
  ASSERT_EQ(index.status, 200u) << index.body;
  EXPECT_EQ(index.body, "<h1>Shop</h1>");
  EXPECT_TRUE(index.header("content-type").starts_with("text/html")) << index.header("content-type");
  EXPECT_EQ(send_request(preview, http::verb::get, "/docs/", cookie).body, "<h1>Docs</h1>");

  HttpAnswer head = send_request(preview, http::verb::head, "/style.css", at_localhost);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("content-length"), "4");
  EXPECT_EQ(head.body, "");

  struct Case {
    http::verb method;
    std::string target;
    Headers headers;
    unsigned status;
  };
  const std::string other_port = "kestrune_preview_" + std::to_string(port()) + "=" + started.key;
  const Case refused[] = {
      {http::verb::post, "/index.html", cookie, 405},
      {http::verb::put, "/new.html", cookie, 405},
      {http::verb::delete_, "/index.html", cookie, 405},
      {http::verb::get, "/out/secret.txt", cookie, 404},
      {http::verb::get, "/../beside/secret.txt", cookie, 404},
      {http::verb::get, "/%2e%2e/beside/secret.txt", cookie, 404},
      {http::verb::get, "/docs%2F..%2F..%2Fbeside%2Fsecret.txt", cookie, 404},
      {http::verb::get, "/missing.html", cookie, 404},
      {http::verb::get, "/", {{"Host", "shop.example:" + std::to_string(preview)}}, 421},
      // Another account of the machine reaches loopback too, but has no key.
      {http::verb::get, "/index.html", {}, 403},
      {http::verb::get, "/?key=" + started.key.substr(1), {}, 403},
      {http::verb::get,
       "/index.html",
       {{"Cookie", cookie[0].second.substr(0, cookie[0].second.size() - 1)}},
       403},
      {http::verb::get, "/index.html", {{"Cookie", other_port}}, 403},
      // Dot-files hold what a page never needs: credentials and history.
      {http::verb::get, "/.git/config", cookie, 404},
      {http::verb::get, "/.env", cookie, 404},
      {http::verb::get, "/docs/.env.local", cookie, 404},
      {http::verb::get, "/%2egit/config", cookie, 404},
  };
  for (const Case& request : refused) {
    HttpAnswer answer = send_request(preview, request.method, request.target, request.headers);
    EXPECT_EQ(answer.status, request.status) << request.target;
    EXPECT_EQ(answer.body.find("secret"), std::string::npos) << request.target;
  }
  EXPECT_FALSE(fs::exists(root() / "new.html"));
}

TEST_F(PreviewApiTest, AnswersRangesOfAFile) {
  write_file(root() / "digits.txt", "0123456789");
  write_file(root() / "empty.txt", "");
  Preview preview = preview_of(goal_);
  const Headers cookie = opened(preview);
  struct Case {
    const char* range;
    std::string target;
    unsigned status;
    std::string body;
    std::string content_range;  // empty: none
    Headers more = {};
  };
  const Case cases[] = {
      {"bytes=0-3", "/digits.txt", 206, "0123", "bytes 0-3/10"},
      {"bytes=7-", "/digits.txt", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", "/digits.txt", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", "/digits.txt", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=5-100", "/digits.txt", 206, "56789", "bytes 5-9/10"},
      {"bytes=9-9", "/digits.txt", 206, "9", "bytes 9-9/10"},
      {"bytes=10-", "/digits.txt", 416, "", "bytes */10"},
      {"bytes=-0", "/digits.txt", 416, "", "bytes */10"},
      {"bytes=0-", "/empty.txt", 416, "", "bytes */0"},
      // What this server does not serve in part is answered whole.
      {"bytes=3-1", "/digits.txt", 200, "0123456789", ""},
      {"bytes=0-1,4-5", "/digits.txt", 200, "0123456789", ""},
      {"items=0-3", "/digits.txt", 200, "0123456789", ""},
      {"bytes=x-3", "/digits.txt", 200, "0123456789", ""},
      {"bytes=0-3", "/digits.txt", 200, "0123456789", "", {{"If-Range", "\"v1\""}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.range);
    Headers headers = cookie;
    headers.emplace_back("Range", test.range);
    headers.insert(headers.end(), test.more.begin(), test.more.end());
    HttpAnswer answer = send_request(preview.port, http::verb::get, test.target, headers);
    EXPECT_EQ(answer.status, test.status);
    EXPECT_EQ(answer.header("content-range"), test.content_range);
    if (test.status != 416) {
      EXPECT_EQ(answer.body, test.body);
      EXPECT_EQ(answer.header("accept-ranges"), "bytes");
    }
  }
  Headers ranged = cookie;
  ranged.emplace_back("Range", "bytes=2-5");
  HttpAnswer head = send_request(preview.port, http::verb::head, "/digits.txt", ranged);
  EXPECT_EQ(head.status, 206u);
  EXPECT_EQ(head.header("content-length"), "4");
  EXPECT_EQ(head.header("content-range"), "bytes 2-5/10");
  EXPECT_EQ(head.body, "");
}

// A file far larger than the server may hold is streamed: the process's peak memory barely moves
// while all of it goes out, and its far end is reachable by a range.
TEST_F(PreviewApiTest, StreamsAFileOfAnySizeWithoutHoldingIt) {
  constexpr std::uint64_t size = 2ull * 1024 * 1024 * 1024;
  const fs::path large = root() / "film.mp4";
  {
    // Sparse: two marks and a hole between them, which costs no disk.
    int file = ::open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::ftruncate(file, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(file, "START", 5, 0), 5);
    ASSERT_EQ(::pwrite(file, "END", 3, static_cast<off_t>(size - 3)), 3);
    ::close(file);
  }
  Preview preview = preview_of(goal_);
  const Headers cookie = opened(preview);

  const std::uint64_t peak_before = peak_resident_bytes();
  StreamedAnswer whole = stream_get(preview.port, "/film.mp4", cookie);
  const std::uint64_t peak_after = peak_resident_bytes();
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.content_length, std::to_string(size));
  EXPECT_EQ(whole.length, size);
  EXPECT_TRUE(whole.head.starts_with("START")) << whole.head;
  EXPECT_TRUE(whole.tail.ends_with("END")) << whole.tail;
  EXPECT_EQ(whole.non_zero, 8u);
  EXPECT_LT(peak_after - peak_before, 64ull * 1024 * 1024) << "the preview held the file in memory";

  Headers ranged = cookie;
  ranged.emplace_back("Range", "bytes=" + std::to_string(size - 4) + "-");
  HttpAnswer end = send_request(preview.port, http::verb::get, "/film.mp4", ranged);
  EXPECT_EQ(end.status, 206u);
  EXPECT_EQ(end.body, std::string("\0END", 4));
  EXPECT_EQ(end.header("content-range"), "bytes " + std::to_string(size - 4) + "-" +
                                             std::to_string(size - 1) + "/" + std::to_string(size));
}

TEST_F(PreviewApiTest, EachGoalHasItsOwnServer) {
  std::string second = create_goal({{"title", "Another page"}, {"projectId", project_}});
  EXPECT_NE(preview_port(second), preview_port(goal_));
}

TEST_F(PreviewApiTest, RefusesGoalsWithoutProjectsAndFoldersThatAreNotTheGoals) {
  std::string loose = create_goal({{"title", "No project here"}});
  struct Case {
    json body;
    unsigned status;
  };
  const Case refused[] = {
      {{{"projectDir", root().string()}, {"goalId", loose}}, 400},
      {{{"projectDir", beside().string()}, {"goalId", goal_}}, 400},
      {{{"projectDir", root().string() + "/"}, {"goalId", goal_}}, 400},
      {{{"projectDir", root().string()}, {"goalId", "goal-unknown"}}, 404},
      {{{"projectDir", root().string()}}, 400},
      {{{"goalId", goal_}}, 400},
  };
  for (const Case& request : refused) {
    HttpAnswer answer = start_preview(request.body);
    EXPECT_EQ(answer.status, request.status) << request.body.dump();
    EXPECT_FALSE(answer.json().contains("port")) << request.body.dump();
    EXPECT_TRUE(answer.json().contains("error")) << request.body.dump();
  }
}

// More held connections than the preview takes are closed as they come, so the server's
// descriptors stay free for its own work.
TEST_F(PreviewApiTest, HeldConnectionsDoNotStopTheServer) {
  Preview preview = preview_of(goal_);
  // Room for the held connections' own ends, not for the server's ends of all of them too.
  rlimit limits{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
  struct Restored {
    rlimit limits;
    ~Restored() { ::setrlimit(RLIMIT_NOFILE, &limits); }
  } restored{limits};
  limits.rlim_cur = std::min<rlim_t>(limits.rlim_max, 1500);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
  boost::asio::io_context context;
  std::list<boost::asio::ip::tcp::socket> held;
  for (int i = 0; i < 1100; ++i) {
    boost::system::error_code error;
    held.emplace_back(context).connect({boost::asio::ip::address_v4::loopback(), preview.port}, error);
    ASSERT_FALSE(error) << i << ": " << error.message();
  }
  EXPECT_EQ(get("/api/health", bearer()).status, 200u);
}

TEST_F(PreviewApiTest, StopsWithItsGoal) {
  std::uint16_t preview = preview_port(goal_);
  ASSERT_EQ(send_json(port(), http::verb::patch, "/api/goals/" + goal_, {{"status", "done"}}).status, 200u);
  ASSERT_EQ(send_request(port(), http::verb::delete_, "/api/goals/" + goal_, bearer()).status, 200u);
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::address_v4::loopback(), preview}, error);
  EXPECT_TRUE(error) << "the preview still accepts connections";
}

TEST_F(PreviewApiTest, StopsWithTheServer) {
  std::uint16_t preview = preview_port(goal_);
  server_->stop();
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::address_v4::loopback(), preview}, error);
  EXPECT_TRUE(error) << "the preview still accepts connections";
}

}  // namespace
}  // namespace kestrune::sidecar::testing
