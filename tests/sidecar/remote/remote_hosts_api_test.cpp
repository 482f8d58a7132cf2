// Remote hosts against a real sshd on loopback: checked fields, the host key from scan to pin,
// probes, master connections, the repositories on the host, and the SSH configuration import.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/ssh_server.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

// SetUp creates the sshd object but starts neither it nor the server, because some tests need no
// sshd and others set the ssh programs first. A test therefore calls start_with_sshd(), or
// use_remote_hosts() followed by start().
class RemoteHostsApiTest : public ServerTest {
 protected:
  void SetUp() override {
    sshd_ = std::make_unique<SshServer>(folder_.path() / "sshd");
    fs::create_directories(folder_.path() / "sshd");
  }

  // sshd up and the stand-in started with its ssh tools.
  void start_with_sshd(RemoteHostSettings settings = {}) {
    // A failed assertion leaves this helper and not the calling test, which then goes on without a
    // running server.
    ASSERT_TRUE(sshd_->start()) << sshd_->failure();
    settings.connect_timeout = std::chrono::seconds(5);
    use_remote_hosts(std::move(settings));
    start();
  }
  HttpAnswer post(std::string_view target, const json& body = json::object()) {
    return send_json(port(), http::verb::post, target, body);
  }
  HttpAnswer remove(std::string_view target) {
    return send_request(port(), http::verb::delete_, target, bearer());
  }
  json host_body() {
    // The blanks around the label are deliberate: the stored label is expected without them.
    return {{"label", " Loopback box "},
            {"host", "127.0.0.1"},
            {"port", sshd_->port()},
            {"user", sshd_->user()},
            {"identityFile", sshd_->client_key().string()}};
  }
  json listed_host(const std::string& id) {
    json hosts = get("/api/remote-hosts", bearer()).json()["data"];
    for (const json& host : hosts)
      if (host["id"] == id) return host;
    // An unknown id gives a JSON null, which callers test with is_null() to see that a host is
    // gone.
    return nullptr;
  }
  // A host added and trusted.
  std::string trusted_host() {
    // Adding the host scans its key and answers with the fingerprint; trusting it means sending
    // that same fingerprint back.
    HttpAnswer added = post("/api/remote-hosts", host_body());
    EXPECT_EQ(added.status, 201u) << added.body;
    std::string id = added.json()["id"];
    EXPECT_EQ(
        post("/api/remote-hosts/" + id + "/trust", {{"confirmedFingerprint", added.json()["fingerprint"]}})
            .status,
        200u);
    return id;
  }

  std::unique_ptr<SshServer> sshd_;
};

TEST_F(RemoteHostsApiTest, HostileFieldsAreRefusedNamingTheFieldBeforeAnyProgramStarts) {
  // Stand-ins for ssh-keyscan and ssh that note each start.
  fs::path started = folder_.path() / "started";
  fs::path tool = folder_.path() / "noting-tool";
  // The script appends its arguments to a file, so the file's existence alone tells that a program
  // ran. It then fails, which the last part of the test uses as a scan without a key.
  write_file(tool, "#!/bin/sh\necho \"$@\" >> '" + started.string() + "'\nexit 1\n");
  fs::permissions(tool, fs::perms::owner_all);
  fs::path key = folder_.path() / "id_test";
  write_file(key, "not a real key");
  // The same script stands for both ssh programs, so whichever one is started leaves the mark.
  use_remote_hosts({tool.string(), tool.string(), std::nullopt, std::chrono::seconds(1)});
  start();

  const json valid = {{"label", "Box"}, {"host", "127.0.0.1"}, {"user", "ci"}, {"port", 22}};
  struct Case {
    const char* field;
    json value;
  };
  // Each case replaces one field of an otherwise valid body, so a refusal can only come from that
  // field. A leading dash would be read by ssh as an option. Ports 0 and 65536 lie just outside
  // the valid range, and "22" is text, not a number. An identity file has to exist and be a file.
  const Case hostile[] = {
      {"label", ""},
      {"label", "   "},
      {"label", std::string(101, 'x')},
      {"host", "-oProxyCommand=touch /tmp/owned"},
      {"host", "build box"},
      {"host", "build\nbox"},
      {"host", "box;reboot"},
      {"host", "$(reboot)"},
      {"host", ""},
      {"user", "-oProxyCommand=x"},
      {"user", "ci user"},
      {"user", "ci@other"},
      {"user", "c`i`"},
      {"user", nullptr},
      {"port", 0},
      {"port", 65536},
      {"port", -22},
      {"port", "22"},
      {"identityFile", "-oProxyCommand=x"},
      {"identityFile", (folder_.path() / "missing").string()},
      {"identityFile", folder_.path().string()},  // a folder
      {"identity_file", "-i/etc/passwd"},
  };
  for (const Case& test : hostile) {
    json body = valid;
    body[test.field] = test.value;
    HttpAnswer answer = post("/api/remote-hosts", body);
    EXPECT_EQ(answer.status, 400u) << body.dump();
    // The field is accepted in both spellings, but the error names it as identityFile. Building a
    // std::string makes the comparison go by content and not by pointer.
    std::string field = test.field == std::string("identity_file") ? "identityFile" : test.field;
    // The empty default makes an answer without an error text fail this check instead of throwing.
    EXPECT_NE(answer.json().value("error", "").find(field), std::string::npos) << answer.body;
  }
  EXPECT_FALSE(fs::exists(started)) << "a program started for a refused host";
  EXPECT_EQ(get("/api/remote-hosts", bearer()).json()["data"].size(), 0u);

  // An acceptable host reaches the scan; a key it cannot read keeps no host.
  json body = valid;
  // The key file holds no real key and is still accepted, so the request gets as far as the scan,
  // where the failing tool turns into a 502.
  body["identity_file"] = key.string();
  HttpAnswer unreadable = post("/api/remote-hosts", body);
  EXPECT_EQ(unreadable.status, 502u) << unreadable.body;
  // The mark does appear once a scan runs, which shows that its absence after the refused bodies
  // meant something.
  EXPECT_TRUE(fs::exists(started));
  EXPECT_EQ(get("/api/remote-hosts", bearer()).json()["data"].size(), 0u);
}

TEST_F(RemoteHostsApiTest, OnlyTheScannedKeyCanBeTrustedAndNothingConnectsBeforeIt) {
  start_with_sshd();
  HttpAnswer added = post("/api/remote-hosts", host_body());
  ASSERT_EQ(added.status, 201u) << added.body;
  EXPECT_EQ(added.json()["fingerprint"], sshd_->host_key_fingerprint());
  EXPECT_EQ(added.json()["fingerprintType"], "ssh-ed25519");
  std::string id = added.json()["id"];
  json host = listed_host(id);
  EXPECT_EQ(host["label"], "Loopback box");
  EXPECT_EQ(host["identity_file"], sshd_->client_key().string());
  EXPECT_EQ(host["host_key_verified"], false);

  // Every route here that would log in to the host answers 409 until its key is trusted, creating
  // a project on it included.
  for (const char* action : {"/probe", "/connect"})
    EXPECT_EQ(post("/api/remote-hosts/" + id + action).status, 409u);
  EXPECT_EQ(get("/api/remote-hosts/" + id + "/projects", bearer()).status, 409u);
  EXPECT_EQ(
      post("/api/projects", {{"name", "x"}, {"remoteHostId", id}, {"remoteDirectory", "/srv/x"}}).status,
      409u);

  // A well-formed but different fingerprint is a conflict. It pins nothing and leaves the scanned
  // key pending, so the correct one can still be confirmed below.
  HttpAnswer wrong = post("/api/remote-hosts/" + id + "/trust",
                          {{"confirmedFingerprint", "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}});
  EXPECT_EQ(wrong.status, 409u);
  EXPECT_EQ(listed_host(id)["host_key_verified"], false);
  EXPECT_FALSE(fs::exists(data_folder() / "remote-hosts" / id / "known_hosts"));

  EXPECT_EQ(
      post("/api/remote-hosts/" + id + "/trust", {{"confirmedFingerprint", added.json()["fingerprint"]}})
          .status,
      200u);
  EXPECT_EQ(listed_host(id)["host_key_verified"], true);
  std::ifstream pin(data_folder() / "remote-hosts" / id / "known_hosts");
  std::string line;
  std::getline(pin, line);
  // rfind with position 0 tests for a prefix; the key itself follows and is not compared.
  EXPECT_EQ(line.rfind("[127.0.0.1]:" + std::to_string(sshd_->port()) + " ssh-ed25519 ", 0), 0u) << line;
  // The pending key is gone: a second trust has nothing to confirm.
  EXPECT_EQ(
      post("/api/remote-hosts/" + id + "/trust", {{"confirmedFingerprint", added.json()["fingerprint"]}})
          .status,
      409u);

  // Removing the host ends its pin and record.
  EXPECT_EQ(remove("/api/remote-hosts/" + id).status, 200u);
  // The record and the host's folder go together, and removing the host a second time finds
  // nothing.
  EXPECT_TRUE(listed_host(id).is_null());
  EXPECT_FALSE(fs::exists(data_folder() / "remote-hosts" / id));
  EXPECT_EQ(remove("/api/remote-hosts/" + id).status, 404u);
}

// The status follows the lasting connection, not whether the host could be reached: a successful
// probe leaves an unconnected host "offline" and a connected one "online".
TEST_F(RemoteHostsApiTest, ProbeConnectAndDisconnectAndAChangedHostKeyEndsInError) {
  start_with_sshd();
  std::string id = trusted_host();
  EXPECT_EQ(listed_host(id)["status"], "offline");

  HttpAnswer probed = post("/api/remote-hosts/" + id + "/probe");
  ASSERT_EQ(probed.status, 200u) << probed.body;
  EXPECT_EQ(probed.json()["status"], "offline") << probed.body;
  // The sshd runs on the test machine, so this expects the tests to run on Linux.
  EXPECT_EQ(probed.json()["os_info"].get<std::string>().rfind("Linux", 0), 0u) << probed.body;
  // The field is a string that itself contains JSON, so it is parsed a second time.
  EXPECT_TRUE(json::parse(probed.json()["available_adapters_json"].get<std::string>()).is_array());
  EXPECT_FALSE(probed.json()["last_probed_at"].is_null());

  ASSERT_EQ(post("/api/remote-hosts/" + id + "/connect").status, 200u);
  EXPECT_EQ(listed_host(id)["status"], "online");
  EXPECT_EQ(post("/api/remote-hosts/" + id + "/probe").json()["status"], "online");
  ASSERT_EQ(post("/api/remote-hosts/" + id + "/disconnect").status, 200u);
  EXPECT_EQ(listed_host(id)["status"], "offline");
  // The connection's socket is named after the part of the id behind its first dash, so an id
  // "x-ab12" would give "ab12". Without a dash, npos + 1 wraps to 0 and the whole id is used.
  EXPECT_FALSE(fs::exists(data_folder() / "ssh" / id.substr(id.find('-') + 1)));

  // Another key on the same address is refused against the pin.
  ASSERT_TRUE(sshd_->restart_with_new_host_key()) << sshd_->failure();
  // A failed probe is recorded on the host it returns, as a status and a last error, whereas the
  // failed connect below is reported as a 502. The host stays in "error" after both.
  json failed = post("/api/remote-hosts/" + id + "/probe").json();
  EXPECT_EQ(failed["status"], "error");
  EXPECT_NE(failed["last_error"].get<std::string>().find("key"), std::string::npos) << failed.dump();
  EXPECT_EQ(post("/api/remote-hosts/" + id + "/connect").status, 502u);
  EXPECT_EQ(listed_host(id)["status"], "error");
}

TEST_F(RemoteHostsApiTest, ADisconnectEndsAConnectionWhoseSshMissesItsSigterm) {
  // ssh keeps a signal ignored that it was started with ignoring: a master that never sees the
  // SIGTERM, as one does that gets it just before it waits on its connection.
  fs::path deaf_ssh = folder_.path() / "deaf-ssh";
  // An ignored signal stays ignored across exec, so the ssh that replaces the shell never reacts
  // to SIGTERM. The disconnect has to end it by some other means.
  write_file(deaf_ssh, "#!/bin/sh\ntrap '' TERM\nexec ssh \"$@\"\n");
  fs::permissions(deaf_ssh, fs::perms::owner_all);
  RemoteHostSettings settings;
  settings.ssh_program = deaf_ssh.string();
  start_with_sshd(settings);
  std::string id = trusted_host();
  ASSERT_EQ(post("/api/remote-hosts/" + id + "/connect").status, 200u);
  fs::path socket = data_folder() / "ssh" / id.substr(id.find('-') + 1);
  // Seeing the socket here gives its absence after the disconnect a meaning.
  ASSERT_TRUE(fs::exists(socket));

  ASSERT_EQ(post("/api/remote-hosts/" + id + "/disconnect").status, 200u);
  EXPECT_EQ(listed_host(id)["status"], "offline");
  EXPECT_FALSE(fs::exists(socket));
  // Connected again, the server's stop ends it the same way.
  ASSERT_EQ(post("/api/remote-hosts/" + id + "/connect").status, 200u);
  // Destroying the server is its stop. The socket is checked right afterwards, so the connection
  // must have ended before the destructor returns.
  server_.reset();
  EXPECT_FALSE(fs::exists(socket));
}

// The same stop with an ordinary ssh that does react to SIGTERM, and without a disconnect
// beforehand.
TEST_F(RemoteHostsApiTest, TheServerEndsItsConnectionsWhenItStops) {
  start_with_sshd();
  std::string id = trusted_host();
  ASSERT_EQ(post("/api/remote-hosts/" + id + "/connect").status, 200u);
  fs::path socket = data_folder() / "ssh" / id.substr(id.find('-') + 1);
  EXPECT_TRUE(fs::exists(socket));
  server_.reset();
  EXPECT_FALSE(fs::exists(socket));
}

TEST_F(RemoteHostsApiTest, RepositoriesOnTheHostBecomeProjectsAndKeepTheirHost) {
  start_with_sshd();
  const fs::path home = sshd_->home();
  auto make_repository = [](const fs::path& folder, const std::string& origin) {
    fs::create_directories(folder);
    // The folder goes in double quotes so that blanks and the apostrophe in its name survive the
    // local shell. Naming the branch main keeps the result independent of the machine's git
    // settings.
    std::string git = "git -C \"" + folder.string() + "\" ";
    ASSERT_EQ(std::system((git + "init -q -b main && " + git + "remote add origin " + origin).c_str()), 0);
  };
  // One repository lies a level deeper, under a name with blanks and an apostrophe that must come
  // back unchanged from the remote shell; the other lies directly in the home folder. The plain
  // folder beside them must not be listed.
  make_repository(home / "code" / "it's a repo", "git@example.test:team/quoted.git");
  make_repository(home / "plain", "https://example.test/plain.git");
  fs::create_directories(home / "not-a-repo");
  std::string id = trusted_host();

  HttpAnswer listed = get("/api/remote-hosts/" + id + "/projects", bearer());
  ASSERT_EQ(listed.status, 200u) << listed.body;
  json projects = listed.json()["projects"];
  ASSERT_EQ(projects.size(), 2u) << listed.body;
  // Indexed by path so that the test does not depend on the order of the listing.
  std::map<std::string, json> by_path;
  for (const json& project : projects) by_path[project["path"]] = project;
  const std::string quoted = (home / "code" / "it's a repo").string();
  ASSERT_TRUE(by_path.contains(quoted)) << listed.body;
  EXPECT_EQ(by_path[quoted]["remoteUrl"], "git@example.test:team/quoted.git");
  EXPECT_EQ(by_path[quoted]["branch"], "main");
  EXPECT_TRUE(by_path.contains((home / "plain").string()));

  HttpAnswer project =
      post("/api/projects", {{"name", "it's a repo"}, {"remoteHostId", id}, {"remoteDirectory", quoted}});
  ASSERT_EQ(project.status, 201u) << project.body;
  // The link to the host is stored with the project, and it is what makes the removal below a
  // conflict.
  EXPECT_EQ(project.json()["remote_host_id"], id);
  // The host carries a project now, so it stays.
  EXPECT_EQ(remove("/api/remote-hosts/" + id).status, 409u);
  EXPECT_FALSE(listed_host(id).is_null());
}

// No sshd is started, since the import just reads a file. The pattern entry "Host *" gives no host
// and its user does not spread to the others.
TEST_F(RemoteHostsApiTest, TheImportReadsTheConfigurationAndAMissingOneGivesNoHosts) {
  fs::path config = folder_.path() / "ssh_config";
  write_file(config,
             "Host build\n  HostName build.lan\n  Port 2200\n  User ci\n  IdentityFile ~/.ssh/id_build\n"
             "Host *\n  User everyone\nHost bare\n");
  use_remote_hosts({"ssh", "ssh-keyscan", config, std::chrono::seconds(1)});
  start();
  HttpAnswer imported = post("/api/remote-hosts/import-ssh-config");
  ASSERT_EQ(imported.status, 200u);
  // Settings an entry lacks are left out of the answer rather than sent as null, except the port,
  // which is filled in as 22.
  EXPECT_EQ(imported.json()["hosts"],
            json::parse(R"([{"alias":"build","hostName":"build.lan","port":2200,"user":"ci",
                            "identityFile":"~/.ssh/id_build"},
                           {"alias":"bare","hostName":"bare","port":22}])"));
  // The server keeps running while the file disappears, so the configuration is read on each
  // import. A missing file is an empty list, not an error.
  fs::remove(config);
  EXPECT_EQ(post("/api/remote-hosts/import-ssh-config").json(), (json{{"hosts", json::array()}}));
}

}  // namespace
}  // namespace kestrune::sidecar::testing
