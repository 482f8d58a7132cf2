/*
 * Gives each test a throw-away folder, a small front end and a real server running in the test
 * process. ServerTest::start() writes the pages and passes the fixture's settings to TestServer,
 * which turns them into ServerOptions, opens the server, adds the routes and only then starts it.
 * Request log lines arrive through a callback in a list guarded by a mutex, and log_lines() copies
 * them out.
 */
#include "tests/sidecar/support/test_server.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "sidecar/store/database.h"

namespace kestrune::sidecar::testing {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "kestrune-sidecar-XXXXXX").string();
  // mkdtemp() replaces the X characters in the buffer itself, so the pattern must be writable and
  // path_ is set only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // With an error_code a failed removal cannot throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& file, std::string_view content) {
  fs::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary);
  stream << content;
}

void write_frontend(const fs::path& folder) {
  write_file(folder / "index.html", index_html);
  write_file(folder / "assets" / "app.js", app_js);
  write_file(folder / "assets" / "style.css", "body{margin:0}");
  write_file(folder / "logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
}

TestServer::TestServer(TestServerSettings settings) {
  ServerOptions options;
  options.internal_token = std::string(test_token);
  options.data_folder = settings.data_folder;
  options.pages = std::make_shared<FolderPageSource>(settings.frontend_folder);
  options.idempotency = settings.idempotency;
  options.event_stream = settings.event_stream;
  options.sign_in = settings.sign_in;
  options.github = settings.github;
  options.remote_hosts = settings.remote_hosts;
  options.connections = settings.connections;
  options.agent_checks = settings.agent_checks;
  // A free port unless a test names one: tests never take the one browsers are told about.
  options.browser_access_port = settings.browser_access_port;
  // No test starts an installed agent CLI but the agents' own: the demo agent runs in their place,
  // without pauses, and a stop's grace is short.
  ::setenv("KESTRUNE_DEMO_AGENT_ONLY", "1", 1);
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 0);
  options.runner.demo_agent = KESTRUNE_DEMO_AGENT_EXECUTABLE;
  options.runner.run_supervisor = KESTRUNE_RUN_SUPERVISOR_EXECUTABLE;
  // A search path of "/tmp/bin" gives false here and is used as it is; without one this is true
  // and the fallback applies.
  options.runner.demo_agent_only = !settings.agent_search_path;
  options.runner.search_path = settings.agent_search_path.value_or("/usr/bin:/bin");
  options.runner.stop_grace = std::chrono::milliseconds(200);
  // The callback owns a share of the log, so list and mutex live as long as it does.
  options.request_log = [log = log_](std::string_view line) {
    std::lock_guard lock(log->mutex);
    log->lines.emplace_back(line);
  };
  auto server = Server::open(std::move(options));
  if (!server) throw std::runtime_error("server did not open: " + server.error());
  server_ = std::move(*server);
  if (auto added = server_->add_routes(std::move(settings.routes)); !added)
    throw std::runtime_error(added.error());
  if (auto started = server_->start(); !started) throw std::runtime_error(started.error());
}

TestServer::~TestServer() = default;

// The flush comes before the lock because the log's thread needs the same mutex to deliver its
// lines.
std::vector<std::string> TestServer::log_lines() const {
  // Lines are written on the log's own thread; every answer received so far has its line queued.
  server_->request_log().flush();
  std::lock_guard lock(log_->mutex);
  return log_->lines;
}

Headers bearer(std::string_view token) { return {{"Authorization", "Bearer " + std::string(token)}}; }

// Opens the server's database file a second time. A failed ASSERT leaves only this function, so
// the calling test runs on.
void ServerTest::insert(std::string_view sql) {
  auto database = Database::open(data_folder() / database_file_name);
  ASSERT_TRUE(database) << database.error();
  auto inserted = (*database)->with_connection(
      [&](Connection& connection) { return connection.execute_script(std::string(sql)); });
  ASSERT_TRUE(inserted) << inserted.error();
}

// The use_* settings are copied here, so they must be set earlier. The initialiser is positional
// and must follow the member order of TestServerSettings.
void ServerTest::start(std::vector<Route> routes, IdempotencySettings idempotency,
                       EventStreamSettings event_stream) {
  write_frontend(frontend_folder());
  server_ = std::make_unique<TestServer>(TestServerSettings{
      data_folder(), frontend_folder(), std::move(routes), std::move(idempotency), event_stream, sign_in_,
      connections_, agent_checks_, browser_access_port_, github_, remote_hosts_, agent_search_path_});
}

std::string ServerTest::session_cookie() {
  std::string set_cookie = get("/?_dt=" + std::string(test_token)).header("set-cookie");
  // "a=b; Path=/" becomes "a=b"; without a semicolon the whole value is returned.
  return set_cookie.substr(0, set_cookie.find(';'));
}

std::string ServerTest::page_key() {
  std::string page = get("/").body;
  constexpr std::string_view marker = "name=\"kestrune-page-key\" content=\"";
  std::size_t start = page.find(marker);
  // index_html has no such tag, so a page served unchanged yields an empty key.
  if (start == std::string::npos) return {};
  start += marker.size();
  return page.substr(start, page.find('"', start) - start);
}

}  // namespace kestrune::sidecar::testing
