// The preview of a goal's project: one loopback file server per goal that serves only the goal's
// own project folder, read-only, no dot-file, only to whoever has the key the start answered, and
// stops with its goal and with the stand-in.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <list>

#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

// Each test here gets a running server, a project folder planted with bait, and one goal for that
// project. The helpers follow the path a browser takes: ask the main server to start a preview,
// read the port and key from the answer, trade the key for a cookie, then send requests straight
// to the preview's port. The main server and the preview therefore listen on different ports, and
// a test must aim at the right one. The later tests go below HTTP and open bare sockets, to see
// whether the preview still accepts connections and whether held ones starve the main server.
class PreviewApiTest : public ServerTest {
 protected:
  void SetUp() override {
    start();
    write_file(root() / "index.html", "<h1>Shop</h1>");
    write_file(root() / "docs" / "index.html", "<h1>Docs</h1>");
    write_file(root() / "style.css", "h1{}");
    // The planted files that must not be served contain the word "secret", so one search of an
    // answer's body shows a leak from whichever file it came.
    write_file(beside() / "secret.txt", "secret");
    write_file(root() / ".git" / "config", "[remote \"origin\"]\n\turl = https://secret@example.test/r\n");
    write_file(root() / ".env", "TOKEN=secret");
    write_file(root() / "docs" / ".env.local", "TOKEN=secret");
    // The link lies inside the project but leads out of it, so "/out/secret.txt" looks like an
    // ordinary path until the link is followed.
    fs::create_directory_symlink(beside(), root() / "out");
    HttpAnswer project = send_json(port(), http::verb::post, "/api/projects",
                                   {{"name", "shop"}, {"directory", root().string()}});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // project.
    ASSERT_EQ(project.status, 201u) << project.body;
    project_ = project.json()["id"];
    goal_ = create_goal({{"title", "Build the shop"}, {"projectId", project_}});
  }

  // Helpers that return a value must use EXPECT, because ASSERT returns from the function without
  // one.
  std::string create_goal(json body) {
    HttpAnswer created = send_json(port(), http::verb::post, "/api/goals", body);
    EXPECT_EQ(created.status, 201u) << created.body;
    return created.json()["id"];
  }
  // Hands back the raw answer, so the refusal test can look at errors; preview_of builds on it and
  // expects success.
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
    // The key travels in the address only once: the redirect goes to a plain "/" and the cookie
    // takes over from there.
    HttpAnswer moved = send_request(preview.port, http::verb::get, "/?key=" + preview.key);
    EXPECT_EQ(moved.status, 303u) << moved.body;
    EXPECT_EQ(moved.header("location"), "/");
    std::string cookie = moved.header("set-cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    // Keeps just the name and value, as a browser sends them back: "a=b; HttpOnly" becomes "a=b".
    return {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  }
  // The project and the bait folder are siblings, so "../beside" leads from one to the other.
  fs::path root() const { return folder_.path() / "project"; }
  fs::path beside() const { return folder_.path() / "beside"; }

  std::string project_;
  std::string goal_;
};

TEST_F(PreviewApiTest, ServesTheProjectFolderReadOnlyAndNothingOutsideIt) {
  Preview started = preview_of(goal_);
  std::uint16_t preview = started.port;
  EXPECT_EQ(preview_port(goal_), preview) << "a goal's server is reused";
  // The key comes from the first start and is used after the second, so starting again must leave
  // it valid.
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
  // HEAD announces the length GET would send, the four characters of "h1{}", but carries no body.
  EXPECT_EQ(head.header("content-length"), "4");
  EXPECT_EQ(head.body, "");

  struct Case {
    http::verb method;
    std::string target;
    Headers headers;
    unsigned status;
  };
  // The right key under a cookie name made with the main server's port, which the preview must not
  // accept.
  const std::string other_port = "kestrune_preview_" + std::to_string(port()) + "=" + started.key;
  // Method and path cases carry the valid cookie, so their 405 or 404 cannot be a 403 in disguise.
  // The foreign Host has no cookie and still expects 421, so that check answers before the key's.
  // Escaped paths must be judged after decoding: "/docs%2F..%2F..%2Fbeside%2Fsecret.txt" climbs
  // from docs past the project into its sibling. The key and cookie cut by one character show that
  // a near match is not enough.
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
    // Some targets contain the word themselves, so an error body may not repeat the requested path
    // either.
    EXPECT_EQ(answer.body.find("secret"), std::string::npos) << request.target;
  }
  EXPECT_FALSE(fs::exists(root() / "new.html"));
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
  // The folder must match the project's as text: the same path with a trailing slash gets 400. An
  // unknown goal is 404, while a missing field or a goal without a project is 400.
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
  // The limit belongs to the whole process, so the destructor restores it even when an ASSERT
  // leaves early. It holds a copy taken before the limit is changed.
  struct Restored {
    rlimit limits;
    ~Restored() { ::setrlimit(RLIMIT_NOFILE, &limits); }
  } restored{limits};
  // With 1100 connections, both ends would need 2200 descriptors, more than 1500, while the client
  // ends alone leave about 400. A hard limit of 1100 or less cannot hold even those.
  limits.rlim_cur = std::min<rlim_t>(limits.rlim_max, 1500);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
  boost::asio::io_context context;
  // The list keeps every socket open until the test ends, so the health request below competes
  // with all of them.
  std::list<boost::asio::ip::tcp::socket> held;
  for (int i = 0; i < 1100; ++i) {
    boost::system::error_code error;
    // A connection the preview closes at once still connects without error, since the system
    // completes the handshake before the program accepts it.
    held.emplace_back(context).connect({boost::asio::ip::address_v4::loopback(), preview.port}, error);
    ASSERT_FALSE(error) << i << ": " << error.message();
  }
  EXPECT_EQ(get("/api/health", bearer()).status, 200u);
}

TEST_F(PreviewApiTest, StopsWithItsGoal) {
  std::uint16_t preview = preview_port(goal_);
  ASSERT_EQ(send_json(port(), http::verb::patch, "/api/goals/" + goal_, {{"status", "done"}}).status, 200u);
  // The connection attempt follows this answer without a wait or retry, so the preview must have
  // stopped listening by the time the deletion is answered.
  ASSERT_EQ(send_request(port(), http::verb::delete_, "/api/goals/" + goal_, bearer()).status, 200u);
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::address_v4::loopback(), preview}, error);
  EXPECT_TRUE(error) << "the preview still accepts connections";
}

TEST_F(PreviewApiTest, StopsWithTheServer) {
  std::uint16_t preview = preview_port(goal_);
  // The port is read beforehand, and stop() must have closed the preview's listener when it
  // returns, as nothing here waits for it.
  server_->stop();
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  boost::system::error_code error;
  // The overload with an error code reports the refusal as a value; the other one would throw and
  // end the test.
  socket.connect({boost::asio::ip::address_v4::loopback(), preview}, error);
  EXPECT_TRUE(error) << "the preview still accepts connections";
}

}  // namespace
}  // namespace kestrune::sidecar::testing
