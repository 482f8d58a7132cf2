// The account's own provider keys, the GitHub device flow against a loopback stand-in of GitHub,
// and a project's agent instruction files with the industry templates.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <mutex>

#include "loopback_http_server.h"
#include "sidecar/files/instruction_files.h"
#include "sidecar/store/key_box.h"
#include "tests/sidecar/support/json_requests.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using kestrune::testing::LoopbackHttpServer;
using kestrune::testing::RecordedRequest;
using nlohmann::json;

// Reads in binary and keeps whitespace. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The buffer starts at the length of the text, which is enough because four characters hold at
// most three bytes: a 24-byte nonce is 32 characters. With no end pointer given, sodium fails on
// trailing characters it cannot decode, so the whole text has to be valid. The real length then
// trims the buffer.
std::string from_base64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.c_str(),
                              text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes.resize(length);
  return bytes;
}

class ProviderKeysTest : public JsonApiTest {
 protected:
  void SetUp() override { start(); }
  // Writes the account row straight into the database, which is enough for the server to treat the
  // account as signed in. Tests that leave this out run signed out.
  void sign_in() { insert("INSERT INTO account (id, email) VALUES (1, 'ada@example.com')"); }
  HttpAnswer remove(std::string_view provider) {
    return send_request(port(), http::verb::delete_, "/api/pro/byok-keys/" + std::string(provider), bearer());
  }
  // Every byte the server wrote to its data folder, the database's log included.
  std::string everything_stored() {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(data_folder()))
      if (entry.is_regular_file()) all += read_bytes(entry.path());
    return all;
  }
};

// The bearer is valid here, so the 401 is about the missing account. No key file may appear
// either: refused requests must not create one as a side effect.
TEST_F(ProviderKeysTest, SignedOutNothingIsListedStoredOrRemoved) {
  EXPECT_EQ(get("/api/pro/byok-keys", bearer()).status, 401u);
  EXPECT_EQ(send(http::verb::post, "/api/pro/byok-keys", {{"provider", "openai"}, {"apiKey", "sk-12345678"}})
                .status,
            401u);
  EXPECT_EQ(remove("openai").status, 401u);
  EXPECT_FALSE(fs::exists(data_folder() / key_box_file_name));
}

TEST_F(ProviderKeysTest, AKeyIsStoredSealedAndNeverComesBack) {
  sign_in();
  // A distinctive text, so the searches below cannot hit it by chance.
  const std::string secret = "sk-live-Zebra-Quartz-0042";
  HttpAnswer stored =
      send(http::verb::post, "/api/pro/byok-keys", {{"provider", "anthropic"}, {"apiKey", secret}});
  ASSERT_EQ(stored.status, 201u) << stored.body;
  HttpAnswer listed = get("/api/pro/byok-keys", bearer());
  ASSERT_EQ(listed.status, 200u);
  json providers = listed.json()["providers"];
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0]["provider"], "anthropic");
  EXPECT_TRUE(providers[0]["configuredAt"].is_string());

  // Neither an answer, a log line nor a file of the data folder holds the key as it was typed.
  EXPECT_EQ(stored.body.find(secret), std::string::npos);
  EXPECT_EQ(listed.body.find(secret), std::string::npos);
  for (const std::string& line : server_->log_lines())
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
  EXPECT_EQ(everything_stored().find(secret), std::string::npos);

  // The key file is the owner's alone, and opens what the table holds.
  struct stat status {};
  ASSERT_EQ(::stat((data_folder() / key_box_file_name).c_str(), &status), 0);
  // st_mode also holds the file type; the mask leaves the permission bits, and 0600 is read and
  // write for the owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  std::string key = read_bytes(data_folder() / key_box_file_name);
  // The file is the raw key and nothing else, with no encoding or header around it.
  ASSERT_EQ(key.size(), crypto_secretbox_KEYBYTES);
  // Opens the same database file the server uses, to look at the stored row without going through
  // the API.
  auto database = Database::open(data_folder() / database_file_name);
  ASSERT_TRUE(database);
  std::string nonce, sealed;
  // A missing row is returned as a failure, so the assertion stops the test before anything is
  // decrypted from empty strings.
  ASSERT_TRUE((*database)->with_connection([&](Connection& connection) -> Result<void> {
    auto row = connection.prepare("SELECT nonce, sealed FROM provider_keys WHERE provider = 'anthropic'");
    if (!row) return failure(row.error());
    auto stepped = row->step();
    if (!stepped || !*stepped) return failure("no row");
    nonce = from_base64(row->text(0));
    sealed = from_base64(row->text(1));
    return {};
  }));
  // A sealed value is the plain text plus the authentication code of crypto_secretbox_MACBYTES,
  // which is 16. The 25 characters of the secret are thus stored as 41 bytes.
  std::string opened(sealed.size() - crypto_secretbox_MACBYTES, '\0');
  // Opening checks the authentication code, so it succeeds just when the key file, the nonce and
  // the sealed bytes belong together.
  ASSERT_EQ(crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(opened.data()),
                                       reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
                                       reinterpret_cast<const unsigned char*>(nonce.data()),
                                       reinterpret_cast<const unsigned char*>(key.data())),
            0);
  EXPECT_EQ(opened, secret);

  // The first removal finds the key and the second does not, so it answers 404. A provider the
  // server does not know gets the same answer.
  EXPECT_EQ(remove("anthropic").status, 204u);
  EXPECT_EQ(remove("anthropic").status, 404u);
  EXPECT_EQ(remove("acme").status, 404u);
  EXPECT_EQ(read("/api/pro/byok-keys")["providers"], json::array());
}

// Tries both sides of each limit: 7 and 8 characters, 4096 and 4097. Length counts characters, not
// bytes. A trailing newline is refused rather than trimmed, and an unknown provider fails even
// with a good key.
TEST_F(ProviderKeysTest, KeysOfEightTo4096CharactersWithoutControlCharactersForTheSixProviders) {
  sign_in();
  struct Case {
    std::string provider;
    std::string key;
    unsigned status;
  };
  const Case cases[] = {
      {"openai", "1234567", 400u},
      {"openai", "12345678", 201u},
      {"together", std::string(4096, 'k'), 201u},
      {"groq", std::string(4097, 'k'), 400u},
      {"groq", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       201u},  // 8 characters, 16 bytes
      {"google", "abcd\tefgh", 400u},
      {"google", "abcdefgh\n", 400u},
      {"acme", "12345678", 400u},
  };
  for (const Case& test : cases) {
    HttpAnswer answer =
        send(http::verb::post, "/api/pro/byok-keys", {{"provider", test.provider}, {"apiKey", test.key}});
    EXPECT_EQ(answer.status, test.status) << test.provider << " " << test.key.size() << ": " << answer.body;
    if (test.status != 201u) {
      // A refusal must not echo the key it refused.
      EXPECT_EQ(answer.body.find(test.key), std::string::npos);
    }
  }
  std::vector<std::string> listed;
  // Copied into a variable of its own, because looping directly over a member of the temporary
  // answer would leave the loop with a dangling reference.
  const json providers = read("/api/pro/byok-keys")["providers"];
  for (const json& entry : providers) listed.push_back(entry["provider"]);
  // The list follows neither the order of storing, where together came before groq, nor the
  // alphabet. google is absent because both of its keys were refused.
  EXPECT_EQ(listed, (std::vector<std::string>{"openai", "groq", "together"}));
}

// GitHub's device endpoints on loopback: each poll takes the next scripted answer.
class DeviceFlowTest : public JsonApiTest {
 protected:
  void SetUp() override {
    use_github("http://127.0.0.1:" + std::to_string(github_.port()));
    start();
  }
  // Plays GitHub by request path and answers 404 for any other. The device request has to carry
  // the expected client id, or it gets 400 and no code.
  std::string answer(const RecordedRequest& request) {
    if (request.target == "/login/device/code") {
      json asked = json::parse(request.body, nullptr, false);
      if (asked.value("client_id", "") != "test-client-id") return LoopbackHttpServer::answer(400, "{}");
      // Numbers the codes device-1, device-2 and so on, so two flows in one test never share a
      // code.
      ++issued_;
      return LoopbackHttpServer::answer(
          200,
          json{{"device_code", "device-" + std::to_string(issued_)},
               {"user_code", "WDJB-MJHT"},
               {"verification_uri", "http://127.0.0.1:" + std::to_string(github_.port()) + "/login/device"},
               {"expires_in", 900},
               {"interval", 2}}
              .dump());
    }
    if (request.target == "/login/oauth/access_token") {
      // The test adds to polls_ through script() while requests take from it here, so both sides
      // hold the mutex.
      std::lock_guard lock(mutex_);
      // A poll with nothing scripted counts as still pending. GitHub reports such states in the
      // body of a 200 answer, hence the status here.
      if (polls_.empty()) return LoopbackHttpServer::answer(200, R"({"error":"authorization_pending"})");
      std::string next = polls_.front();
      polls_.pop_front();
      return LoopbackHttpServer::answer(200, next);
    }
    if (request.target == "/user")
      return LoopbackHttpServer::answer(200, R"({"login":"ada","name":"Ada Lovelace","avatar_url":null})");
    return LoopbackHttpServer::answer(404, "{}");
  }
  void script(std::initializer_list<std::string> answers) {
    std::lock_guard lock(mutex_);
    polls_.insert(polls_.end(), answers.begin(), answers.end());
  }
  // Expects 200 whatever the outcome of the flow, since that is told in the status field. Codes
  // the server refuses with 400 are therefore sent without this helper.
  json poll(const std::string& code) {
    HttpAnswer answer = send(http::verb::post, "/api/github/auth/poll", {{"device_code", code}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.json();
  }
  // Gives an empty string when the answer has no code, after recording any status other than 200
  // as a failure.
  std::string start_flow() {
    HttpAnswer started = send(http::verb::post, "/api/github/auth/device");
    EXPECT_EQ(started.status, 200u) << started.body;
    return started.json().value("device_code", "");
  }

  std::mutex mutex_;
  std::deque<std::string> polls_;
  int issued_ = 0;
  LoopbackHttpServer github_{[this](const RecordedRequest& request) { return answer(request); }};
};

TEST_F(DeviceFlowTest, PendingThenSlowDownThenATokenConnectsTheAccountUntilDisconnected) {
  HttpAnswer started = send(http::verb::post, "/api/github/auth/device");
  ASSERT_EQ(started.status, 200u) << started.body;
  json code = started.json();
  EXPECT_EQ(code["user_code"], "WDJB-MJHT");
  EXPECT_EQ(code["interval"], 5);  // GitHub's 2 seconds are raised to the least period
  EXPECT_TRUE(code["verification_uri"].get<std::string>().ends_with("/login/device"));

  // The polls take these in turn. slow_down is shown to the page as pending, the same as the first
  // answer, and the third poll can complete just because each of the first two used up one answer.
  script({R"({"error":"authorization_pending"})", R"({"error":"slow_down","interval":10})",
          R"({"access_token":"gho_device_token","token_type":"bearer","scope":"repo"})"});
  EXPECT_EQ(poll(code["device_code"])["status"], "pending");
  EXPECT_EQ(poll(code["device_code"])["status"], "pending");
  json done = poll(code["device_code"]);
  EXPECT_EQ(done["status"], "complete");
  // The page learns that the flow is complete, but the token itself must stay out of the answer.
  EXPECT_EQ(done.dump().find("gho_device_token"), std::string::npos);
  EXPECT_EQ(read("/api/github/auth")["login"], "ada");
  // A finished flow's code is spent.
  EXPECT_EQ(send(http::verb::post, "/api/github/auth/poll", {{"device_code", code["device_code"]}}).status,
            400u);

  EXPECT_EQ(send(http::verb::post, "/api/github/auth/disconnect").status, 200u);
  EXPECT_EQ(read("/api/github/auth")["connected"], false);
}

// expired_token gets a status of its own, while a denial becomes the general error status. In both
// cases GitHub's description is passed on as the error text.
TEST_F(DeviceFlowTest, ExpiredRefusedAndUnknownCodes) {
  std::string first = start_flow();
  script({R"({"error":"expired_token","error_description":"The device code has expired."})"});
  EXPECT_EQ(poll(first), (json{{"status", "expired"}, {"error", "The device code has expired."}}));

  std::string second = start_flow();
  script({R"({"error":"access_denied","error_description":"The user has denied your application access."})"});
  EXPECT_EQ(poll(second),
            (json{{"status", "error"}, {"error", "The user has denied your application access."}}));

  // Only codes this server handed out reach GitHub.
  std::size_t asked = github_.requests().size();
  // A code never issued, a missing one and one that is a number instead of a string are all
  // refused with 400.
  for (const json& body : {json{{"device_code", "device-guessed"}}, json::object(), json{{"device_code", 7}}})
    EXPECT_EQ(send(http::verb::post, "/api/github/auth/poll", body).status, 400u) << body;
  // An unchanged request count shows that the refusals were decided by the server, without asking
  // GitHub.
  EXPECT_EQ(github_.requests().size(), asked);
  EXPECT_EQ(read("/api/github/auth")["connected"], false);
}

TEST(GitHubSettings, TheWebAndApiOriginsAreHttpsOrLoopbackHttp) {
  auto defaults = resolve_github_settings(nullptr, "");
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->api_origin, "https://api.github.com");
  EXPECT_EQ(defaults->web_origin, "https://github.com");
  EXPECT_FALSE(defaults->client_id.empty());
  auto loopback = resolve_github_settings("http://127.0.0.1:9/", "http://localhost:9");
  ASSERT_TRUE(loopback) << loopback.error();
  EXPECT_EQ(loopback->api_origin, "http://127.0.0.1:9");
  EXPECT_EQ(loopback->web_origin, "http://localhost:9");
  EXPECT_FALSE(resolve_github_settings(nullptr, "http://github.example"));
  EXPECT_FALSE(resolve_github_settings("http://api.github.example", nullptr));
  EXPECT_FALSE(resolve_github_settings(nullptr, "file:///etc"));
}

class InstructionsTest : public JsonApiTest {
 protected:
  // The project lives in a subfolder of the test's folder, which leaves room beside it for files a
  // write must not reach. The folder exists before the project is registered with it.
  void SetUp() override {
    start();
    project_folder_ = folder_.path() / "shop";
    fs::create_directories(project_folder_);
    project_ =
        send(http::verb::post, "/api/projects", {{"name", "shop"}, {"directory", project_folder_.string()}})
            .json()["id"];
  }
  std::string base() const { return "/api/projects/" + project_ + "/instructions"; }
  HttpAnswer put_file(const std::string& name, const std::string& content) {
    return send(http::verb::put, base() + "/file", {{"fileName", name}, {"content", content}});
  }
  fs::path project_folder_;
  std::string project_;
};

TEST_F(InstructionsTest, AFileIsWrittenOnlyUnderABareNameInsideTheProject) {
  const fs::path outside = folder_.path() / "outside.md";
  write_file(outside, "untouched");
  // One link leads out of the project and the other stays inside it. Both are refused below, so
  // the rule is about links as such and not about where they point.
  fs::create_symlink(outside, project_folder_ / "LINKED.md");
  write_file(project_folder_ / "inner.md", "inner");
  fs::create_symlink(project_folder_ / "inner.md", project_folder_ / "INNER-LINK.md");
  fs::create_directories(project_folder_ / "docs");
  struct Case {
    std::string name;
    unsigned status;
  };
  // The length given for the name with a zero byte is needed: without it the literal would end at
  // the zero and become the valid name a. The longest accepted name has 255 characters, and a
  // backslash is refused like a slash.
  const Case cases[] = {
      {"../outside.md", 400u},
      {"docs/NOTES.md", 400u},
      {"..\\outside.md", 400u},
      {"..", 400u},
      {".", 400u},
      {"", 400u},
      {std::string("a\0b", 3), 400u},
      {std::string(256, 'n'), 400u},
      {"LINKED.md", 400u},
      {"INNER-LINK.md", 400u},
      {"docs", 400u},
      {std::string(255, 'n'), 200u},
      {"NOTES.md", 200u},
  };
  for (const Case& test : cases) {
    HttpAnswer answer = put_file(test.name, "# Notes\n");
    EXPECT_EQ(answer.status, test.status) << test.name << ": " << answer.body;
  }
  // Both link targets keep their text, so no write went through a link. The link itself must
  // survive too, since renaming a finished file over it would replace it without touching its
  // target.
  EXPECT_EQ(read_bytes(outside), "untouched");
  EXPECT_EQ(read_bytes(project_folder_ / "inner.md"), "inner");
  EXPECT_TRUE(fs::is_symlink(project_folder_ / "LINKED.md"));
  EXPECT_EQ(read_bytes(project_folder_ / "NOTES.md"), "# Notes\n");
  // Nothing of the atomic write is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(project_folder_)) ++entries;
  // The six are LINKED.md, inner.md, INNER-LINK.md, docs, the name of 255 characters and NOTES.md.
  // A leftover temporary file would make it seven.
  EXPECT_EQ(entries, 6u);

  // The host row is inserted directly, so no connection to a remote machine is needed. A project
  // there has no local folder to read, and the request is answered with 409 and a reason that
  // names the remote host.
  insert(
      "INSERT INTO remote_hosts (id, label, host, user, status, host_key_verified, created_at) VALUES "
      "('host-a', "
      "'Box', 'box.example.test', 'ci', 'offline', 1, '2025-01-01T00:00:00.000Z')");
  std::string remote = send(http::verb::post, "/api/projects",
                            {{"name", "api"}, {"remoteHostId", "host-a"}, {"remoteDirectory", "/srv"}})
                           .json()["id"];
  HttpAnswer refused = get("/api/projects/" + remote + "/instructions", bearer());
  EXPECT_EQ(refused.status, 409u);
  EXPECT_NE(refused.json()["error"].get<std::string>().find("remote host"), std::string::npos);
}

TEST_F(InstructionsTest, ContextFilesAreFoundCreatedAndGivenOneManagedBlock) {
  // Custom agents add their context files to those looked for. One names a file in the project's
  // folder, the other a path below docs.
  insert(
      "INSERT INTO custom_agents (id, display_name, command, context_file, created_at) VALUES"
      " ('aider', 'Aider', 'aider', 'CONVENTIONS.md', '2025-01-01T00:00:00.000Z'),"
      " ('nested', 'Nested', 'nested', 'docs/AGENT.md', '2025-01-01T00:00:00.000Z')");
  write_file(project_folder_ / "CLAUDE.md", "# Mine\n");
  write_file(project_folder_ / "CONVENTIONS.md", "Tabs.\n");
  json first = read(base());
  EXPECT_EQ(first["syncMode"], "managed");
  EXPECT_EQ(first["unified"], "");
  // Just the files that exist are listed: CLAUDE.md, and CONVENTIONS.md, which is known through
  // the aider row. The size is in bytes, and "# Mine" with its newline makes 7.
  ASSERT_EQ(first["files"].size(), 2u);
  EXPECT_EQ(first["files"][0]["source"], "claude");
  EXPECT_EQ(first["files"][0]["size"], 7);
  EXPECT_EQ(first["files"][1]["name"], "CONVENTIONS.md");
  EXPECT_EQ(first["files"][1]["source"], "aider");

  // Existing files are never overwritten.
  ASSERT_EQ(send(http::verb::post, base() + "/init").status, 200u);
  EXPECT_EQ(read_bytes(project_folder_ / "CLAUDE.md"), "# Mine\n");
  EXPECT_TRUE(read_bytes(project_folder_ / "AGENTS.md").starts_with("# AGENTS.md"));
  // The two files from before plus two that init created, AGENTS.md being one of them.
  EXPECT_EQ(read(base())["files"].size(), 4u);

  ASSERT_EQ(
      send(http::verb::patch, base(), {{"unified", "Use British spelling."}, {"syncMode", "managed"}}).status,
      200u);
  // The second save has to replace the first block and not add another, which the comparison of
  // the whole file below would reveal.
  ASSERT_EQ(
      send(http::verb::patch, base(), {{"unified", "Write tests first."}, {"syncMode", "managed"}}).status,
      200u);
  std::string claude = read_bytes(project_folder_ / "CLAUDE.md");
  // The block goes to the top, followed by one blank line and then the user's own text unchanged.
  EXPECT_EQ(claude, std::string(unified_block_start) + "\nWrite tests first.\n" +
                        std::string(unified_block_end) + "\n\n# Mine\n");
  EXPECT_TRUE(read_bytes(project_folder_ / "CONVENTIONS.md").find("Write tests first.") != std::string::npos);

  // Passthrough keeps its text for later and leaves the files as they are.
  ASSERT_EQ(send(http::verb::patch, base(), {{"unified", "Never mind."}, {"syncMode", "passthrough"}}).status,
            200u);
  EXPECT_EQ(read_bytes(project_folder_ / "CLAUDE.md"), claude);
  json now = read(base());
  EXPECT_EQ(now["syncMode"], "passthrough");
  EXPECT_EQ(now["unified"], "Never mind.");

  // Emptied in managed mode, the block goes and the user's text is as it was.
  ASSERT_EQ(send(http::verb::patch, base(), {{"unified", ""}, {"syncMode", "managed"}}).status, 200u);
  // The blank line that followed the block has to go as well, or the file would not be equal to
  // its first state.
  EXPECT_EQ(read_bytes(project_folder_ / "CLAUDE.md"), "# Mine\n");
  // The limit is 100 KiB, or 102400 bytes; this text is one byte longer.
  EXPECT_EQ(send(http::verb::patch, base(), {{"unified", std::string(100 * 1024 + 1, 'x')}}).status, 400u);
  EXPECT_EQ(send(http::verb::patch, base(), {{"syncMode", "mirror"}}).status, 400u);
}

TEST_F(InstructionsTest, TheFiveIndustryTemplatesAreOfferedAndChosenPerProject) {
  const json templates = read("/api/templates?category=industry")["data"];
  std::vector<std::string> ids;
  for (const json& entry : templates) {
    ids.push_back(entry["id"]);
    EXPECT_FALSE(entry["label"].get<std::string>().empty());
    EXPECT_FALSE(entry["description"].get<std::string>().empty());
  }
  // The comparison includes the order, so the templates come back in this fixed sequence, not
  // sorted by name.
  EXPECT_EQ(ids, (std::vector<std::string>{"industry:fintech", "industry:healthcare", "industry:saas",
                                           "industry:ecommerce", "industry:gdpr"}));

  const std::string target = "/api/projects/" + project_;
  // Reads the choice back with a separate request as well, to show that it was stored and not just
  // echoed in the answer.
  HttpAnswer chosen = send(http::verb::patch, target, {{"industry_template", "industry:gdpr"}});
  ASSERT_EQ(chosen.status, 200u) << chosen.body;
  EXPECT_EQ(chosen.json()["industry_template"], "industry:gdpr");
  EXPECT_EQ(read(target)["industry_template"], "industry:gdpr");
  // Null clears the choice, which makes it a valid value, unlike an id that is not among the
  // templates.
  EXPECT_EQ(send(http::verb::patch, target, {{"industry_template", nullptr}}).json()["industry_template"],
            nullptr);
  EXPECT_EQ(send(http::verb::patch, target, {{"industry_template", "industry:casino"}}).status, 400u);
  // The value is valid here, so the 404 can come just from the unknown project.
  EXPECT_EQ(send(http::verb::patch, "/api/projects/project-none", {{"industry_template", nullptr}}).status,
            404u);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
