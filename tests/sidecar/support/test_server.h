// Runs the server in-process for a test: its own data folder, a small built front end, an
// ephemeral port and a captured request log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sidecar/server.h"
#include "tests/sidecar/support/http_client.h"

namespace kestrune::sidecar::testing {

inline constexpr std::string_view test_token = "0123456789abcdef";
inline constexpr std::string_view index_html = "<!doctype html><title>Kestrune</title><div id=root></div>";
inline constexpr std::string_view app_js = "console.log('kestrune');";

class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& file, std::string_view content);
// index.html, assets/app.js, assets/style.css and logo.svg under `folder`.
void write_frontend(const std::filesystem::path& folder);

struct TestServerSettings {
  std::filesystem::path data_folder;
  std::filesystem::path frontend_folder;
  std::vector<Route> routes;
  IdempotencySettings idempotency;
  EventStreamSettings event_stream;
  // Nothing listens on port 1: a test that names no sign-in service never reaches a real one.
  SignInSettings sign_in{"http://127.0.0.1:1", std::nullopt};
  ConnectionLimits connections;
  AgentCheckSettings agent_checks;
  std::uint16_t browser_access_port = 0;  // 0: a free one
  GitHubSettings github{"http://127.0.0.1:1", "http://127.0.0.1:1", "test-client-id"};
  RemoteHostSettings remote_hosts;
  // Where the agent CLIs are found; none: only the demo agent runs.
  std::optional<std::string> agent_search_path;
};

class TestServer {
 public:
  explicit TestServer(TestServerSettings settings);
  ~TestServer();

  std::uint16_t port() const { return server_->port(); }
  WebSocketHub& events() { return server_->events(); }
  AgentRunner& runner() { return server_->runner(); }
  BrowserAccess& browser_access() { return server_->browser_access(); }
  // The server's own connection, for settings that hold per connection (a page cap, say).
  Database& database() { return server_->database(); }
  std::vector<std::string> log_lines() const;
  void stop() { server_->stop(); }

 private:
  struct Log {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::unique_ptr<Server> server_;
};

Headers bearer(std::string_view token = test_token);

// A fresh temporary folder with a built front end and a server on it, per test.
class ServerTest : public ::testing::Test {
 protected:
  void start(std::vector<Route> routes = {}, IdempotencySettings idempotency = {},
             EventStreamSettings event_stream = {});
  // The sign-in service the next start() checks hand-over tokens at.
  void use_sign_in_service(std::string origin, std::optional<std::string> ca_file) {
    sign_in_ = {std::move(origin), std::move(ca_file)};
  }
  // How long the next start() lets agent tools run when it checks them.
  void use_agent_checks(AgentCheckSettings checks) { agent_checks_ = checks; }
  // The port browser access of the next start() listens on.
  void use_browser_access_port(std::uint16_t port) { browser_access_port_ = port; }
  // The GitHub the next start() asks: one loopback server for its API and its web site.
  void use_github(const std::string& origin) { github_ = {origin, origin, "test-client-id"}; }
  // The ssh programs and SSH configuration the next start() uses for remote hosts.
  void use_remote_hosts(RemoteHostSettings settings) { remote_hosts_ = std::move(settings); }
  // The next start() runs the agent CLIs found on `search_path` rather than the demo agent.
  void use_agent_clis(std::string search_path) { agent_search_path_ = std::move(search_path); }
  std::filesystem::path data_folder() const { return folder_.path() / "data"; }
  // The session cookie the server hands out for a correct _dt, as name=value.
  std::string session_cookie();
  // The page key written into the index page.
  std::string page_key();
  std::filesystem::path frontend_folder() const { return folder_.path() / "dist"; }
  std::uint16_t port() const { return server_->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

  // Rows the server has no endpoint to add are written straight into its database.
  void insert(std::string_view sql);

  HttpAnswer get(std::string_view target, const Headers& headers = {}) {
    return send_request(port(), boost::beast::http::verb::get, target, headers);
  }

  TemporaryFolder folder_;
  SignInSettings sign_in_ = TestServerSettings{}.sign_in;
  ConnectionLimits connections_;
  AgentCheckSettings agent_checks_;
  std::uint16_t browser_access_port_ = 0;
  GitHubSettings github_ = TestServerSettings{}.github;
  RemoteHostSettings remote_hosts_;
  std::optional<std::string> agent_search_path_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace kestrune::sidecar::testing
