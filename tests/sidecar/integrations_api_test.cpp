// Projects from a folder, a GitHub repository or a remote host; remote hosts; the GitHub account
// behind the stored token (against a loopback stand-in of its API and git's plain HTTP form); and
// papers from import to started goals, with the demo agent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "loopback_http_server.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using kestrune::testing::LoopbackHttpServer;
using kestrune::testing::RecordedRequest;
using nlohmann::json;
using namespace std::chrono_literals;

// Runs projects, GitHub access and papers against a running server, with real git repositories
// made through the shell. The shared fixture posts JSON, reads with a bearer header and writes
// remote hosts straight into the database. GitHubTest adds a loopback service that plays both the
// GitHub API and the git host, and its repository and address are set up before start().
// PapersTest polls, because an analysis goes on after the request that began it has been answered.
void run_shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Gives the beginning of a command line and ends in a blank, so that a subcommand can be appended.
// The name and address come with -c, which lets a commit work on a machine where git has no
// identity configured.
std::string git_in(const fs::path& folder) {
  return "git -C '" + folder.string() + "' -c user.name=T -c user.email=t@t ";
}

// A folder that is a git repository with one commit on "main".
void make_integration_repository(const fs::path& folder) {
  fs::create_directories(folder);
  write_file(folder / "README.md", "# Widget\n");
  const std::string git = git_in(folder);
  // -b main fixes the branch name whatever git's own default is, since the clone test asks for
  // main. The && chain stops at the first step that fails, so its exit status reaches run_shell.
  run_shell(git + "init -q -b main && " + git + "add -A && " + git + "commit -qm first");
}

class IntegrationsApiTest : public ServerTest {
 protected:
  HttpAnswer post(std::string_view target, const json& body) {
    return send_json(port(), http::verb::post, target, body);
  }
  // EXPECT does not stop the test: after a wrong status the failure is recorded and the body is
  // parsed all the same.
  json read(std::string_view target) {
    HttpAnswer answer = get(target, bearer());
    EXPECT_EQ(answer.status, 200u) << target << ": " << answer.body;
    return answer.json();
  }
  // A host whose key was trusted earlier; adding one through the API scans a real sshd (see the
  // remote hosts tests).
  std::string remote_host(bool verified = true) {
    // The id follows from the flag alone, so one test can hold a trusted and an untrusted host
    // side by side.
    std::string id = verified ? "host-trusted" : "host-untrusted";
    insert(
        "INSERT INTO remote_hosts (id, label, host, user, status, host_key_verified, created_at) VALUES ('" +
        id + "', 'Build box', 'build.example.test', 'ci', 'offline', " + (verified ? "1" : "0") +
        ", '2025-01-01T00:00:00.000Z')");
    return id;
  }
};

TEST_F(IntegrationsApiTest, ProjectsNameAFolderThatExistsOrAKnownRemoteHost) {
  start();
  fs::path folder = folder_.path() / "shop";
  fs::create_directories(folder);
  HttpAnswer local = post("/api/projects", {{"name", "shop"}, {"directory", folder.string()}});
  ASSERT_EQ(local.status, 201u) << local.body;
  EXPECT_EQ(local.json()["directory"], folder.string());
  // The same folder, however it is spelt, is the project it already is.
  fs::create_directory_symlink(folder, folder_.path() / "shop-link");
  // Besides the path itself, these are a trailing slash, a step up and down again, and a symbolic
  // link. Each answers 200 instead of 201, and the name sent along does not replace the first one.
  for (const fs::path& again : {folder, folder / "", folder / ".." / "shop", folder_.path() / "shop-link"}) {
    HttpAnswer known = post("/api/projects", {{"name", "other"}, {"directory", again.string()}});
    ASSERT_EQ(known.status, 200u) << again << ": " << known.body;
    EXPECT_EQ(known.json()["id"], local.json()["id"]) << again;
    EXPECT_EQ(known.json()["name"], "shop") << again;
  }
  // The path of shop2 begins with the whole path of shop, so comparing only the beginnings would
  // take it for the same project.
  fs::create_directories(folder_.path() / "shop2");
  EXPECT_EQ(
      post("/api/projects", {{"name", "shop2"}, {"directory", (folder_.path() / "shop2").string()}}).status,
      201u);

  HttpAnswer missing =
      post("/api/projects", {{"name", "gone"}, {"directory", (folder_.path() / "gone").string()}});
  EXPECT_EQ(missing.status, 400u);
  EXPECT_EQ(missing.json()["code"], "DIRECTORY_NOT_FOUND");

  std::string host = remote_host();
  HttpAnswer remote =
      post("/api/projects", {{"name", "api"}, {"remoteHostId", host}, {"remoteDirectory", "/srv/api"}});
  ASSERT_EQ(remote.status, 201u) << remote.body;
  EXPECT_EQ(remote.json()["remote_host_id"], host);
  EXPECT_EQ(remote.json()["directory"], "/srv/api");
  // A remote directory has to be absolute and free of control characters; the cases are a relative
  // path, a tab and an escape byte.
  for (const char* directory : {"srv/api", "/srv/a\tb", "/srv/\x1b[2Japi"}) {
    EXPECT_EQ(post("/api/projects", {{"name", "api"}, {"remoteHostId", host}, {"remoteDirectory", directory}})
                  .status,
              400u)
        << directory;
  }
  // A host whose key nobody confirmed carries no projects.
  EXPECT_EQ(post("/api/projects",
                 {{"name", "api"}, {"remoteHostId", remote_host(false)}, {"remoteDirectory", "/srv/api"}})
                .status,
            409u);
  // A host that does not exist is a 400, while the known but unverified one above is a 409.
  EXPECT_EQ(
      post("/api/projects", {{"name", "api"}, {"remoteHostId", "host-unknown"}, {"remoteDirectory", "/srv"}})
          .status,
      400u);
  // Only shop, shop2 and api count; neither the other spellings nor the refused requests added a
  // project.
  EXPECT_EQ(read("/api/projects")["total"], 3);
}

// A loopback stand-in of the GitHub API, and a bare repository in git's plain HTTP form under
// /widget.git.
class GitHubTest : public IntegrationsApiTest {
 protected:
  void SetUp() override {
    fs::path source = folder_.path() / "source";
    make_integration_repository(source);
    served_ = folder_.path() / "served";
    fs::create_directories(served_);
    run_shell("git clone -q --bare '" + source.string() + "' '" + (served_ / "widget.git").string() + "'");
    // Git's plain HTTP form has no program on the server side, so the client reads the list of
    // branches from a file that this command writes. Without it the clone would find no refs.
    run_shell("git -C '" + (served_ / "widget.git").string() + "' update-server-info");
    // The loopback server is a member and so exists before SetUp() runs, which is why its port can
    // be asked for here.
    use_github("http://127.0.0.1:" + std::to_string(github_.port()));
    start();
  }

  // Plays two services on one port. Paths under /widget.git/ give out the files of the bare
  // repository without a token, while the remaining paths are API calls that need one.
  std::string answer(const RecordedRequest& request) {
    // Git adds a query when it asks for info/refs, and it has to go before the path can name a
    // file. Without a question mark find() gives npos and substr() keeps the whole target.
    std::string path = request.target.substr(0, request.target.find('?'));
    // A path with two dots is not read from the disk; it falls through to the API part and ends
    // there as a 401 or 404.
    if (path.starts_with("/widget.git/") && path.find("..") == std::string::npos) {
      std::ifstream file(served_ / path.substr(1), std::ios::binary);
      // A 404 is an ordinary answer here, as a git client may ask for files that a repository need
      // not have.
      if (!file) return LoopbackHttpServer::answer(404, "");
      std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      return LoopbackHttpServer::answer(200, bytes, "Content-Type: application/octet-stream\r\n");
    }
    // The header name is compared exactly, so the request has to spell it Authorization, although
    // HTTP itself ignores the case.
    bool authorised = false;
    for (const auto& [name, value] : request.headers)
      authorised |= name == "Authorization" && value == "Bearer gh-secret";
    if (!authorised) return LoopbackHttpServer::answer(401, R"({"message":"Bad credentials"})");
    if (path == "/user")
      return LoopbackHttpServer::answer(
          200, R"({"login":"ada","name":"Ada Lovelace","avatar_url":"https://example.test/ada.png","id":1})");
    if (path == "/user/repos")
      return LoopbackHttpServer::answer(
          200, json::array({repository("widget", true), repository("gadget", false)}).dump());
    return LoopbackHttpServer::answer(404, "{}");
  }
  // Used twice: as an entry in the answer to /user/repos and, without the owner, as the entry the
  // test expects back. The clone address points at this same server, but only widget has a
  // repository behind it.
  json repository(const std::string& name, bool is_private) const {
    return {{"full_name", "ada/" + name},
            {"name", name},
            {"description", nullptr},
            {"language", "C++"},
            {"default_branch", "main"},
            {"html_url", "https://example.test/ada/" + name},
            {"clone_url", "http://127.0.0.1:" + std::to_string(github_.port()) + "/" + name + ".git"},
            {"private", is_private},
            {"owner", {{"login", "ada"}}}};
  }
  std::string clone_url() const {
    return "http://127.0.0.1:" + std::to_string(github_.port()) + "/widget.git";
  }
  // Stores the one token that answer() accepts. A failed ASSERT leaves only this function, so the
  // calling test would go on without the token.
  void connect() { ASSERT_EQ(post("/api/github/credentials", {{"token", "gh-secret"}}).status, 200u); }

  fs::path served_;
  // The handler reads served_, so this member is declared after it: members are destroyed in
  // reverse order, and the server goes before the path it uses.
  LoopbackHttpServer github_{[this](const RecordedRequest& request) { return answer(request); }};
};

TEST_F(GitHubTest, TheAccountAndItsRepositoriesComeFromTheStoredToken) {
  EXPECT_EQ(read("/api/github/auth")["connected"], false);
  HttpAnswer without_token = get("/api/github/repos", bearer());
  EXPECT_EQ(without_token.status, 401u);
  // Without a stored token the 401 is the sidecar's own answer, and nothing was sent to GitHub.
  EXPECT_TRUE(github_.requests().empty());

  connect();
  json auth = read("/api/github/auth");
  EXPECT_EQ(auth, (json{{"connected", true},
                        {"login", "ada"},
                        {"name", "Ada Lovelace"},
                        {"avatar_url", "https://example.test/ada.png"}}));
  HttpAnswer repos = get("/api/github/repos", bearer());
  ASSERT_EQ(repos.status, 200u) << repos.body;
  json list = repos.json();
  ASSERT_TRUE(list.is_array()) << repos.body;
  ASSERT_EQ(list.size(), 2u);
  // What the list passes on is GitHub's entry without the owner; the rest must be equal, including
  // the description that is null.
  json expected = repository("widget", true);
  expected.erase("owner");
  EXPECT_EQ(list[0], expected);
  EXPECT_EQ(list[1]["private"], false);
  EXPECT_EQ(repos.body.find("gh-secret"), std::string::npos);

  // A token GitHub no longer takes reads as not connected; a service that is gone is a 502.
  ASSERT_EQ(post("/api/github/credentials", {{"token", "gh-revoked"}}).status, 200u);
  // Storing gh-revoked was answered with 200 although answer() rejects it, so the refusal shows
  // when the token is used and not when it is stored.
  EXPECT_EQ(read("/api/github/auth")["connected"], false);
  EXPECT_EQ(get("/api/github/repos", bearer()).status, 401u);
  github_.stop();
  EXPECT_EQ(get("/api/github/repos", bearer()).status, 502u);
}

TEST_F(GitHubTest, ARepositoryIsClonedIntoTheDataFolderFromGitHubOnly) {
  const json body = {{"name", "widget"},
                     {"github_clone_url", clone_url()},
                     {"github_full_name", "ada/widget"},
                     {"target_branch", "main"},
                     {"auto_discover_directory", true}};
  HttpAnswer first = post("/api/projects", body);
  ASSERT_EQ(first.status, 201u) << first.body;
  // The clone is put in a folder named after the project. No token has been stored in this test,
  // so the clone works without one.
  fs::path clone = data_folder() / "repositories" / "widget";
  EXPECT_EQ(first.json()["directory"], clone.string());
  EXPECT_EQ(first.json()["name"], "widget");
  EXPECT_TRUE(fs::exists(clone / "README.md"));
  // The settings view's form names the folder too; a taken name gets a number.
  json settings_body = body;
  settings_body.erase("auto_discover_directory");
  settings_body["directory"] = "widget";
  HttpAnswer second = post("/api/projects", settings_body);
  ASSERT_EQ(second.status, 201u) << second.body;
  EXPECT_EQ(second.json()["directory"], (data_folder() / "repositories" / "widget-2").string());

  const fs::path marker = folder_.path() / "ran";
  // None of these lies under the configured GitHub address. The ext transport runs a command and
  // fd uses an open descriptor, two entries are local paths, others name foreign hosts, and the
  // last begins with a dash, which git could read as an option. In an ext address "% " stands for
  // a blank inside one argument.
  const std::string refused_urls[] = {
      "ext::sh -c touch% " + marker.string(),
      "ext::touch " + marker.string(),
      "fd::3",
      "file://" + (served_ / "widget.git").string(),
      served_.string() + "/widget.git",
      "http://192.0.2.1/widget.git",
      "https://example.test/ada/widget.git",
      "ssh://git@example.test/widget.git",
      "-uhttps://example.test/x.git",
  };
  for (const std::string& url : refused_urls) {
    // The body is otherwise the one that was cloned above, so the 400 is due to the address and
    // not to another field.
    json refused = body;
    refused["name"] = "other";
    refused["github_clone_url"] = url;
    HttpAnswer answer = post("/api/projects", refused);
    EXPECT_EQ(answer.status, 400u) << url << ": " << answer.body;
  }
  // The first would look like an option to git, and the second has two dots in a row, which git
  // does not allow in a branch name.
  for (std::string_view branch : {"--upload-pack=touch", "a..b"}) {
    json refused = body;
    refused["name"] = "other";
    refused["target_branch"] = branch;
    EXPECT_EQ(post("/api/projects", refused).status, 400u) << branch;
  }
  // No directory is given here, so the name would become the folder's name and has to pass the
  // same kind of check.
  EXPECT_EQ(post("/api/projects", {{"name", "../escape"}, {"github_clone_url", clone_url()}}).status, 400u);
  // The directory has to be a single plain name: parent steps, absolute paths and slashes of
  // either kind are refused.
  for (std::string_view directory : {"../escape", "/tmp/escape", "a/b", "..", "a\\b"}) {
    json refused = body;
    refused["directory"] = directory;
    EXPECT_EQ(post("/api/projects", refused).status, 400u) << directory;
  }
  // The marker would exist if one of the ext commands had run, even if the request itself was
  // answered with a 400.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(data_folder() / "repositories" / "other"));
  // Starting from the repositories folder, ../escape would end up here.
  EXPECT_FALSE(fs::exists(data_folder() / "escape"));
  // Just the two clones, widget and widget-2.
  EXPECT_EQ(read("/api/projects")["total"], 2);
}

class PapersTest : public IntegrationsApiTest {
 protected:
  void SetUp() override { start(); }
  // Polls the paper until it leaves "analyzing".
  json analysed(const std::string& id) {
    json paper;
    // 2000 tries with a pause of 5 ms each give the analysis at least 10 seconds before the test
    // fails.
    for (int tries = 0; tries < 2000; ++tries) {
      paper = read("/api/papers/" + id);
      if (paper["status"] != "analyzing") return paper;
      std::this_thread::sleep_for(5ms);
    }
    // ADD_FAILURE does not throw, so the last state read is still returned and the caller's own
    // checks can print it.
    ADD_FAILURE() << "the analysis did not end: " << paper.dump();
    return paper;
  }
};

TEST_F(PapersTest, APaperGoesFromImportThroughItsPlanToStartedGoals) {
  fs::path folder = folder_.path() / "project";
  make_integration_repository(folder);
  std::string project = post("/api/projects", {{"name", "lab"}, {"directory", folder.string()}}).json()["id"];

  // The abstract has three sentences, and each comes back as one contribution and then as one
  // step. The blanks around the text are trimmed on import, while the quotes inside it must
  // survive into the titles.
  HttpAnswer imported = post("/api/papers", {{"sourceType", "abstract"},
                                             {"sourceValue",
                                              " We cache \"hot\" keys. We add a learned index. We "
                                              "measure tail latency. "},
                                             {"projectId", project}});
  ASSERT_EQ(imported.status, 201u) << imported.body;
  const std::string id = imported.json()["id"];
  EXPECT_EQ(imported.json()["source_value"],
            "We cache \"hot\" keys. We add a learned index. We measure tail latency.");
  EXPECT_EQ(imported.json()["status"], "pending");

  // This request only begins the analysis, so the status of the paper has to be polled afterwards.
  ASSERT_LT(post("/api/papers/" + id + "/analyze", json::object()).status, 300u);
  json paper = analysed(id);
  ASSERT_EQ(paper["status"], "analyzed") << paper.dump();
  // The field holds JSON as text inside the JSON answer, so it has to be parsed a second time.
  json contributions = json::parse(paper["key_contributions_json"].get<std::string>());
  ASSERT_EQ(contributions.size(), 3u);
  EXPECT_EQ(contributions[0]["title"], "We cache \"hot\" keys");

  HttpAnswer planned = post("/api/papers/" + id + "/plan", json::object());
  ASSERT_EQ(planned.status, 200u) << planned.body;
  json steps = planned.json()["steps"];
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[1]["title"], "We add a learned index");
  const std::string plan = planned.json()["plan_id"];
  EXPECT_EQ(read("/api/plans/" + plan)["steps"].size(), 3u);

  // The first and third steps are chosen and the middle one is left out, so a goal tied to the
  // wrong step would be noticed below.
  HttpAnswer implemented =
      post("/api/papers/" + id + "/implement", {{"stepIds", {steps[0]["id"], steps[2]["id"]}},
                                                {"projectId", project},
                                                {"pipelineProfileId", "profile-default"}});
  ASSERT_EQ(implemented.status, 200u) << implemented.body;
  // The goals come in the order of stepIds: the first belongs to steps[0] and the second to
  // steps[2].
  json goal_ids = implemented.json()["goalIds"];
  ASSERT_EQ(goal_ids.size(), 2u);
  json first_goal = read("/api/goals/" + goal_ids[0].get<std::string>());
  EXPECT_EQ(first_goal["title"], "We cache \"hot\" keys");
  EXPECT_EQ(first_goal["paper_id"], id);
  // The goal has been started and not only created, so it has already left pending.
  EXPECT_NE(first_goal["status"], "pending");
  json promoted = read("/api/plans/" + plan)["steps"];
  EXPECT_EQ(promoted[0]["promoted_to_goal_id"], goal_ids[0]);
  // The step that was not chosen stays without a goal and could still be promoted later.
  EXPECT_TRUE(promoted[1]["promoted_to_goal_id"].is_null());
  EXPECT_EQ(promoted[2]["promoted_to_goal_id"], goal_ids[1]);

  // Steps that have their goals, or are not the plan's, make none.
  HttpAnswer again = post("/api/papers/" + id + "/implement", {{"stepIds", {steps[0]["id"], "step-unknown"}},
                                                               {"projectId", project},
                                                               {"pipelineProfileId", "profile-default"}});
  // One step already has its goal and the other is unknown, so nothing is left to make and the
  // answer is 409. An empty list, as in the next request, is a 400 instead.
  EXPECT_EQ(again.status, 409u) << again.body;
  EXPECT_EQ(
      post("/api/papers/" + id + "/implement",
           {{"stepIds", json::array()}, {"projectId", project}, {"pipelineProfileId", "profile-default"}})
          .status,
      400u);
}

TEST_F(PapersTest, AnAnalysisWithoutAListEndsInErrorAndImportsAreChecked) {
  // The import itself succeeds with this text; it is the analysis that then ends in error.
  HttpAnswer imported = post("/api/papers", {{"sourceType", "abstract"}, {"sourceValue", "demo:fail"}});
  ASSERT_EQ(imported.status, 201u) << imported.body;
  const std::string id = imported.json()["id"];
  ASSERT_LT(post("/api/papers/" + id + "/analyze", json::object()).status, 300u);
  json paper = analysed(id);
  EXPECT_EQ(paper["status"], "error");
  EXPECT_TRUE(paper["key_contributions_json"].is_null());
  // A plan is built from the contributions, and a failed analysis leaves none, so the request
  // conflicts with the state of the paper.
  EXPECT_EQ(post("/api/papers/" + id + "/plan", json::object()).status, 409u);

  // A URL is kept as it was sent; nothing fetches it.
  HttpAnswer url =
      post("/api/papers", {{"sourceType", "url"}, {"sourceValue", "https://example.test/paper.pdf"}});
  ASSERT_EQ(url.status, 201u);
  EXPECT_EQ(url.json()["source_type"], "url");
  // Refused are a text that trimming leaves empty, a source type that is not accepted, an address
  // with the file scheme, and a project that does not exist.
  for (const json& body :
       {json{{"sourceType", "abstract"}, {"sourceValue", "  "}},
        json{{"sourceType", "pdf"}, {"sourceValue", "x"}},
        json{{"sourceType", "url"}, {"sourceValue", "file:///etc/passwd"}},
        json{{"sourceType", "abstract"}, {"sourceValue", "x"}, {"projectId", "project-none"}}})
    EXPECT_EQ(post("/api/papers", body).status, 400u) << body.dump();
  EXPECT_EQ(get("/api/papers/paper-none", bearer()).status, 404u);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
