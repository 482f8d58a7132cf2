// Agent runs of remote projects against a real sshd on loopback: the host is this machine, reached
// as a remote one, with the demo agent (or a recording stand-in for it) on the sessions' PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/ssh_server.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace std::chrono_literals;

std::string remote_file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A process's /proc file fails to read once the process has gone.
  try {
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// The processes of this machine that work in `folder` or name `run_id` on their command line.
std::vector<std::string> processes_of(const fs::path& folder, const std::string& run_id) {
  std::vector<std::string> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = remote_file_text(entry.path() / "cmdline");
    std::ranges::replace(command, '\0', ' ');
    fs::path cwd = fs::read_symlink(entry.path() / "cwd", error);
    bool inside = !error && cwd.string().starts_with(folder.string());
    if (inside || command.find("kestrune-run-" + run_id) != std::string::npos)
      found.push_back(pid + ": " + command);
  }
  return found;
}

class RemoteRunsTest : public JsonApiTest {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.path() / "sshd");
    fs::create_directories(remote_bin());
    sshd_ = std::make_unique<SshServer>(folder_.path() / "sshd");
    sshd_->use_path(remote_bin().string() + ":/usr/local/bin:/usr/bin:/bin");
  }

  fs::path remote_bin() const { return folder_.path() / "remote-bin"; }
  fs::path home() const { return sshd_->home(); }
  // Where the host keeps a run's worktree and prompt.
  fs::path remote_worktree(const std::string& run) const { return home() / ".kestrune" / "worktrees" / run; }
  fs::path remote_run_folder(const std::string& run) const { return home() / ".kestrune" / "runs" / run; }

  // The real demo agent, as the host's PATH finds it.
  void put_demo_agent_on_host() {
    fs::create_symlink(KESTRUNE_DEMO_AGENT_EXECUTABLE, remote_bin() / "kestrune-demo-agent");
  }
  // In the demo agent's place: writes its standard input (the prompt) and its arguments to files,
  // and keeps running with three children (two deaf to SIGTERM, one in a session of its own) when
  // the prompt asks it to.
  void put_recording_agent_on_host() {
    fs::path program = remote_bin() / "kestrune-demo-agent";
    write_file(program,
               "#!/bin/sh\n"
               "record='" +
                   (folder_.path() / "recorded").string() +
                   "'\n"
                   "cat > \"$record.prompt\"\n"
                   "for a do printf '%s\\n' \"$a\" >> \"$record.arguments\"; done\n"
                   "echo \"working in $(pwd)\"\n"
                   "case \"$(cat \"$record.prompt\")\" in *'keep running'*)\n"
                   "  sleep 300 &\n"
                   "  sh -c 'trap \"\" TERM; while :; do sleep 1; done' &\n"
                   "  setsid sh -c 'trap \"\" TERM; while :; do sleep 1; done' &\n"
                   "  echo started; wait ;;\n"
                   "esac\n"
                   "echo 'changed' > remote-change.txt\n");
    fs::permissions(program, fs::perms::owner_all);
  }

  void start_with_sshd() {
    ASSERT_TRUE(sshd_->start()) << sshd_->failure();
    use_remote_hosts({.connect_timeout = 5s});
    start({}, {}, {});
  }

  // A host added, trusted and probed; a repository with one commit on "main" in its home,
  // made a project of that host.
  void remote_project() {
    fs::path folder = home() / "shop";
    fs::create_directories(folder);
    write_file(folder / "README.md", "# Shop\n");
    std::string git = "git -C '" + folder.string() + "' -c user.name=T -c user.email=t@t ";
    ASSERT_EQ(
        std::system((git + "init -q -b main && " + git + "add -A && " + git + "commit -qm first").c_str()),
        0);
    HttpAnswer added = send(http::verb::post, "/api/remote-hosts",
                            {{"label", "Loopback box"},
                             {"host", "127.0.0.1"},
                             {"port", sshd_->port()},
                             {"user", sshd_->user()},
                             {"identityFile", sshd_->client_key().string()}});
    ASSERT_EQ(added.status, 201u) << added.body;
    host_ = added.json()["id"];
    ASSERT_EQ(send(http::verb::post, "/api/remote-hosts/" + host_ + "/trust",
                   {{"confirmedFingerprint", added.json()["fingerprint"]}})
                  .status,
              200u);
    json probed = send(http::verb::post, "/api/remote-hosts/" + host_ + "/probe").json();
    ASSERT_EQ(probed["available_adapters_json"], "[\"demo\"]") << probed.dump();
    HttpAnswer project =
        send(http::verb::post, "/api/projects",
             {{"name", "shop"}, {"remoteHostId", host_}, {"remoteDirectory", folder.string()}});
    ASSERT_EQ(project.status, 201u) << project.body;
    project_ = project.json()["id"];
    project_folder_ = folder;
  }

  // The promise is shared with the run, which may end after a failed assertion left the test.
  RunResult<std::string> start_run(const std::string& prompt, std::future<RunEnd>& end,
                                   std::optional<std::string> run_id = std::nullopt) {
    RunRequest request;
    request.run_id = std::move(run_id);
    request.adapter = "demo";
    request.role = "implement";
    request.prompt = prompt;
    request.folder.repository = project_folder_;
    request.folder.remote_host_id = host_;
    request.owner = {"task", "task-remote", std::nullopt, std::nullopt};
    auto ended = std::make_shared<std::promise<RunEnd>>();
    end = ended->get_future();
    request.on_end = [ended](const RunEnd& run_end) { ended->set_value(run_end); };
    return server_->runner().start(std::move(request));
  }

  std::unique_ptr<SshServer> sshd_;
  std::string host_;
  std::string project_;
  fs::path project_folder_;
};

TEST_F(RemoteRunsTest, AGoalAndAMissionOfARemoteProjectRunOnTheHostWithLiveOutputAndARealDiff) {
  put_demo_agent_on_host();
  start_with_sshd();
  remote_project();
  HttpAnswer created =
      send(http::verb::post, "/api/goals", {{"title", "Add a greeting"}, {"projectId", project_}});
  ASSERT_EQ(created.status, 201u) << created.body;
  std::string goal = created.json()["id"];
  WebSocketClient events(port(), bearer());
  ASSERT_EQ(events.handshake_status(), 101);
  HttpAnswer started = send(http::verb::post, "/api/goals/" + goal + "/start");
  ASSERT_EQ(started.status, 200u) << started.body;

  // The specs' output streams live, line by line, as a local run's does.
  std::map<std::string, std::string> streamed;
  std::set<std::string> completed;
  while (completed.size() < 3) {
    auto text = events.receive_text_within(30s);
    ASSERT_TRUE(text) << "the three writing runs did not all end";
    json event = json::parse(*text);
    if (event["type"] == "agent:error") FAIL() << event.dump();
    if (event["type"] == "agent:complete") completed.insert(event["runId"].get<std::string>());
    if (event["type"] == "agent:stdout") streamed[event["runId"]] += event["data"].get<std::string>();
  }
  json specs = until("/api/specs?goalId=" + goal, [](const json& answer) {
    return answer["data"].size() == 3 && std::ranges::all_of(answer["data"], [](const json& spec) {
             return spec["status"] == "pending_review";
           });
  })["data"];
  for (const json& spec : specs) {
    EXPECT_EQ(spec["content"], streamed[spec["id"]]);
    EXPECT_TRUE(spec["content"].get<std::string>().starts_with("# "))
        << "the group line stays out of the output";
  }
  // With no agent CLI installed, the stages go to the demo agent itself, the host's, not in a
  // CLI's place.
  json transcript = read("/api/agents/" + specs[0]["id"].get<std::string>() + "/transcript?limit=500");
  EXPECT_EQ(transcript.dump().find("in place of"), std::string::npos) << transcript.dump();
  for (const json& spec : specs)
    ASSERT_EQ(send(http::verb::post, "/api/specs/" + spec["id"].get<std::string>() + "/approve").status,
              200u);

  json tasks = until("/api/tasks?goalId=" + goal, [](const json& answer) {
    return answer["data"].size() == 1 && answer["data"][0]["status"] == "awaiting_review";
  });
  std::string task = tasks["data"][0]["id"];
  json run = read("/api/agents?taskId=" + task)["data"][0];
  std::string run_id = run["id"];
  // The work is on the host, in the run's worktree there; the project's folder is untouched.
  EXPECT_TRUE(fs::exists(remote_worktree(run_id) / "kestrune-demo-change.md"));
  EXPECT_FALSE(fs::exists(project_folder_ / "kestrune-demo-change.md"));
  EXPECT_FALSE(fs::exists(data_folder() / "worktrees" / run_id));
  json diff = read("/api/tasks/" + task + "/diff");
  ASSERT_EQ(diff["files"].size(), 1u) << diff.dump();
  EXPECT_EQ(diff["files"][0]["path"], "kestrune-demo-change.md");
  EXPECT_EQ(diff["files"][0]["changeType"], "added");
  json hunks = read("/api/tasks/" + task + "/diff/kestrune-demo-change.md");
  EXPECT_FALSE(hunks["hunks"].empty()) << hunks.dump();

  ASSERT_EQ(send(http::verb::patch, "/api/tasks/" + task, {{"status", "approved"}}).status, 200u);
  until("/api/goals/" + goal, [](const json& answer) { return answer["status"] == "done"; });

  // A mission that may write commits its change on its branch on the host.
  HttpAnswer mission =
      send(http::verb::post, "/api/missions",
           {{"intent", "Explain the shop"}, {"projectId", project_}, {"sandboxWrite", true}});
  ASSERT_EQ(mission.status, 201u) << mission.body;
  std::string mission_id = mission.json()["id"];
  json ended =
      until("/api/missions/" + mission_id, [](const json& answer) { return answer["status"] != "running"; });
  EXPECT_EQ(ended["status"], "complete") << ended.dump();
  EXPECT_FALSE(ended["result_content"].get<std::string>().empty()) << ended.dump();
  std::string log = "git -C '" + project_folder_.string() + "' log --format=%s kestrune/" + mission_id;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(log.c_str(), "r"), ::pclose);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe.get()), nullptr);
  EXPECT_EQ(std::string(line).rfind("Mission " + mission_id, 0), 0u) << line;
  // The worktree goes once the run has ended, just after the mission reads complete.
  for (int tries = 0; tries < 500 && fs::exists(remote_worktree(mission_id)); ++tries)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(remote_worktree(mission_id))) << "the mission's worktree goes when it ends";
}

TEST_F(RemoteRunsTest, APromptFullOfShellCharactersReachesTheAdapterUnchangedAndAReplacedKeyStopsTheNextRun) {
  put_recording_agent_on_host();
  start_with_sshd();
  remote_project();
  const std::string prompt =
      "It's \"quoted\"; $(touch /tmp/kestrune-owned) `id` $HOME * && || | > <\n"
      "-rf --role x\n\\ \\\\ '\\'' %s\n\n";
  std::future<RunEnd> end;
  auto first = start_run(prompt, end);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(end.wait_for(30s), std::future_status::ready);
  RunEnd finished = end.get();
  EXPECT_TRUE(finished.succeeded) << finished.message;
  EXPECT_EQ(remote_file_text(folder_.path() / "recorded.prompt"), prompt);
  EXPECT_EQ(remote_file_text(folder_.path() / "recorded.arguments"), "--role\nimplement\n");
  // The prompt went as a file of the run's folder, readable by the remote user alone.
  struct stat info {};
  ASSERT_EQ(::stat((remote_run_folder(*first) / "prompt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists("/tmp/kestrune-owned"));

  auto diff = server_->runner().diff(*first);
  ASSERT_TRUE(diff) << diff.error().message;
  ASSERT_EQ(diff->files.size(), 1u);
  EXPECT_EQ(diff->files[0].path, "remote-change.txt");
  // Applied to the project's folder on the host as uncommitted changes.
  ASSERT_TRUE(server_->runner().apply(*first, project_folder_)) << "apply";
  EXPECT_EQ(remote_file_text(project_folder_ / "remote-change.txt"), "changed\n");
  // Run again under its id, as a design document written again is, in a fresh worktree.
  std::future<RunEnd> again_finished;
  auto again = start_run("once more", again_finished, *first);
  ASSERT_TRUE(again) << again.error().message;
  ASSERT_EQ(again_finished.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(again_finished.get().succeeded);
  EXPECT_EQ(remote_file_text(folder_.path() / "recorded.prompt"), "once more");
  ASSERT_TRUE(server_->runner().remove_worktree(*first, true));
  EXPECT_FALSE(fs::exists(remote_worktree(*first)));
  EXPECT_FALSE(fs::exists(remote_run_folder(*first)));

  // The host is reinstalled with another key: the next connection is refused against the pin,
  // and nothing reaches the host.
  ASSERT_EQ(send(http::verb::post, "/api/remote-hosts/" + host_ + "/disconnect").status, 200u);
  ASSERT_TRUE(sshd_->restart_with_new_host_key()) << sshd_->failure();
  fs::remove(folder_.path() / "recorded.prompt");
  std::future<RunEnd> second_end;
  auto second = start_run("another prompt", second_end);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "HOST_UNREACHABLE");
  EXPECT_NE(second.error().message.find("Loopback box"), std::string::npos) << second.error().message;
  json host = read("/api/remote-hosts")["data"][0];
  EXPECT_EQ(host["status"], "error");
  EXPECT_NE(second.error().message.find(host["last_error"].get<std::string>()), std::string::npos);
  EXPECT_NE(host["last_error"].get<std::string>().find("key"), std::string::npos) << host.dump();
  EXPECT_FALSE(fs::exists(folder_.path() / "recorded.prompt"));
  EXPECT_TRUE(fs::is_empty(home() / ".kestrune" / "worktrees")) << "nothing was made on the host";
  EXPECT_TRUE(fs::is_empty(home() / ".kestrune" / "runs"));
}

TEST_F(RemoteRunsTest, StopEndsTheRunsWholeProcessTreeOnTheHost) {
  put_recording_agent_on_host();
  start_with_sshd();
  remote_project();
  std::future<RunEnd> end;
  auto run = start_run("keep running", end);
  ASSERT_TRUE(run) << run.error().message;
  for (int tries = 0; tries < 2000; ++tries) {
    json transcript = read("/api/agents/" + *run + "/transcript?limit=50");
    if (transcript.dump().find("started") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(processes_of(remote_worktree(*run), *run).empty()) << "the agent runs on the host";
  EXPECT_EQ(server_->runner().counts().active, 1) << "a remote run holds a slot of the pool";

  ASSERT_TRUE(server_->runner().stop(*run));
  ASSERT_EQ(end.wait_for(30s), std::future_status::ready);
  RunEnd stopped = end.get();
  EXPECT_TRUE(stopped.stopped) << stopped.message;
  // The children deaf to SIGTERM went with the SIGKILL after the grace, the one that left the
  // group as well.
  std::vector<std::string> left;
  for (int tries = 0; tries < 200; ++tries) {
    left = processes_of(remote_worktree(*run), *run);
    if (left.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_EQ(server_->runner().counts().active, 0);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
