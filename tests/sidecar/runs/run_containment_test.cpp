// Every process a run starts ends with the run. A table of fixture agents that leave processes
// behind in the ways real agents' tools do, each run through the server and ended by a stop, a
// goal's cancel, the agent's own death, its supervisor's death, a stop of a run whose supervisor
// was stopped and the server's own stop, while a process of the user's in the run's worktree lives
// on; a mission stopped while its agent keeps stopping its supervisor; a server killed mid-run with
// the runs' supervisors, whose next start on the same data folder and port ends what the runs left
// and nothing of the user's; and a run's descriptors.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>

#include "platform/process_table.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/runs/leftover_processes.h"
#include "sidecar/runs/process_record.h"
#include "sidecar/store/database.h"
#include "sidecar/store/schema.h"
#include "tests/sidecar/support/child_process.h"
#include "tests/sidecar/support/json_requests.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

constexpr std::string_view mark_variable = "KESTRUNE_TEST_MARK";

// What tells a fixture's processes from all others: a name in their environment, and a file the
// fixture holds open on a spare descriptor, which every process it starts keeps however it
// changes its environment or its title.
struct Mark {
  std::string name;
  fs::path file;
};

// A mark of this test process's own, so another run of these tests at the same time (or what a
// failed earlier run left behind) is never counted as this run's.
Mark own_mark(const fs::path& folder, std::string_view name) {
  std::string unique = std::string(name) + "-" + std::to_string(getpid());
  fs::create_directories(folder / "marks");
  return {unique, folder / "marks" / unique};
}

// What is left of a /proc file of a process that may end while it is read: what was read so far.
std::string containment_file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

char state_of(const fs::path& process) {
  std::string stat = containment_file_text(process / "stat");
  std::size_t state = stat.rfind(") ");
  return state != std::string::npos && stat.size() > state + 2 ? stat[state + 2] : '?';
}

bool is_alive(const fs::path& process) {
  const char state = state_of(process);
  return state != '?' && state != 'Z';
}

// A stop reaches a process's threads one after another; until the last has stopped, the others
// still run.
bool is_stopped(const fs::path& process) {
  std::error_code error;
  for (fs::directory_iterator thread(process / "task", error), end; !error && thread != end;
       thread.increment(error)) {
    if (state_of(thread->path()) != 'T') return false;
  }
  return !error;
}

bool holds_open(const fs::path& process, const fs::path& file) {
  std::error_code error;
  for (fs::directory_iterator descriptor(process / "fd", error), end; !error && descriptor != end;
       descriptor.increment(error)) {
    std::error_code gone;
    if (fs::read_symlink(descriptor->path(), gone) == file) return true;
  }
  return false;
}

// The living processes that carry the fixture's mark, as "pid command".
std::vector<std::string> marked_processes(const Mark& mark) {
  std::vector<std::string> found;
  for (const platform::ProcessEntry& process : platform::list_processes()) {
    const fs::path folder = "/proc/" + std::to_string(process.pid);
    if (process.state == 'Z' || (platform::environment_value(process.pid, mark_variable) != mark.name &&
                                 !holds_open(folder, mark.file)))
      continue;
    std::string command = containment_file_text(folder / "cmdline");
    std::ranges::replace(command, '\0', ' ');
    command.resize(std::min<std::size_t>(command.size(), 100));  // a title may be as long as the environment
    found.push_back(std::to_string(process.pid) + " " + command);
  }
  return found;
}

bool wait_for(const std::function<bool()>& done) {
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A fixture agent: marks itself and all it starts, starts what `shape` says, says so, then waits
// as the agent itself (its pid is the one it prints).
struct Shape {
  std::string name;
  std::string commands;
  std::size_t processes;  // marked processes once it is ready, the agent with them
};

const std::vector<Shape> shapes = {
    {"own-group", "perl -e 'setpgrp(0, 0); sleep 600' &\n", 2},
    {"setsid-grandchild", "sh -c 'setsid sleep 600 & wait' &\n", 3},
    {"double-forked-daemon-deaf-to-sigterm", "sh -c 'sh -c \"trap \\\"\\\" TERM; exec sleep 600\" &'\n", 2},
    {"child-in-the-worktree", "(cd \"$PWD\" && exec sleep 600) &\n", 2},
    {"environment-cleared-in-own-session", "setsid env -i /bin/sleep 600 &\n", 2},
    // Longer than any environment, so the title covers all of it that /proc shows.
    {"title-written-over-environment", "perl -e '$0 = \"x\" x 1000000; sleep 600' &\n", 2},
};

std::string fixture_script(const Shape& shape, const Mark& mark) {
  return "#!/bin/sh\nexport " + std::string(mark_variable) + "=" + mark.name + "\nexec 9>>'" +
         mark.file.string() + "'\n" + shape.commands + "echo \"agent $$ ready\"\nexec sleep 600\n";
}

void make_containment_repository(const fs::path& folder) {
  fs::create_directories(folder);
  write_file(folder / "README.md", "# Project\n");
  std::string git = "git -C '" + folder.string() + "' -c user.name=T -c user.email=t@t ";
  ASSERT_EQ(
      std::system((git + "init -q -b main && " + git + "add -A && " + git + "commit -qm first").c_str()), 0);
}

// The marked processes that the supervisors of `runs` have not recorded yet: once they have, a
// supervisor's death loses none of them.
std::vector<std::string> unrecorded(const fs::path& data_folder, const std::vector<std::string>& runs,
                                    const Mark& mark) {
  std::set<pid_t> recorded;
  for (const std::string& run : runs) {
    for (const RecordedProcess& process : read_process_record(process_record_file(data_folder, run)))
      recorded.insert(process.pid);
  }
  std::vector<std::string> missing = marked_processes(mark);
  std::erase_if(missing, [&](const std::string& process) { return recorded.contains(std::stoi(process)); });
  return missing;
}

// A process of the user's in `folder`, as a shell or an editor opened there: a session of its own,
// a clean environment, and no descendant of this test's process (the server is in it). Its pid.
pid_t start_users_process(const fs::path& folder, const fs::path& pid_file) {
  const std::string command = "setsid env -i -C '" + folder.string() +
                              "' /bin/sleep 600 </dev/null >/dev/null 2>&1 & echo $! > '" +
                              pid_file.string() + "'";
  if (std::system(command.c_str()) != 0) return -1;
  std::ifstream in(pid_file);
  pid_t pid = -1;
  in >> pid;
  return pid;
}

enum class Ending { stop, goal_cancel, agent_killed, supervisor_killed, supervisor_stopped, server_stopped };

std::vector<pid_t> pids_with_command_line(std::string_view needle) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = containment_file_text(process.path() / "cmdline");
    std::ranges::replace(command, '\0', ' ');
    if (command.find(needle) != std::string::npos) found.push_back(std::stoi(pid));
  }
  return found;
}

// The supervisor of a run of this machine: the one process whose command line names the run.
std::vector<pid_t> supervisors_of(const std::string& run) {
  return pids_with_command_line("--run-id " + run + " ");
}

class RunContainmentTest : public JsonApiTest {
 protected:
  fs::path repository() const { return folder_.path() / "project"; }

  // Registers the fixture as a custom agent and starts a run of it for a goal of its own.
  std::string start_fixture(const Shape& shape, const Mark& mark, std::promise<RunEnd>& ended) {
    const std::string& name = mark.name;
    fs::path program = folder_.path() / "bin" / name;
    write_file(program, fixture_script(shape, mark));
    fs::permissions(program, fs::perms::owner_all);
    insert("INSERT INTO custom_agents (id, display_name, command, created_at) VALUES ('" + name + "', '" +
           name + "', '" + program.string() +
           "', 't');"
           "INSERT INTO goals (id, title, description, status, pipeline_profile_id, target_branch,"
           " optimization_strategy, auto_model, created_at, updated_at)"
           " VALUES ('goal-" +
           name + "', 'g', 'g', 'running', 'profile-default', 'main', 'auto', 0, 't', 't');");
    RunRequest request;
    request.adapter = name;
    request.role = "implement";
    request.prompt = "leave something behind";
    request.folder.repository = repository();
    request.owner = {"goal", "goal-" + name, "goal-" + name, std::nullopt};
    request.on_end = [&ended](const RunEnd& end) { ended.set_value(end); };
    auto started = server_->runner().start(std::move(request));
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    return started.value_or("");
  }

  // The agent's pid, once it has said it is ready.
  pid_t agent_of(const std::string& run) {
    std::smatch found;
    std::string transcript;
    wait_for([&] {
      transcript = read("/api/agents/" + run + "/transcript?limit=50").dump();
      return std::regex_search(transcript, found, std::regex(R"(agent (\d+) ready)"));
    });
    return found.empty() ? -1 : static_cast<pid_t>(std::stoi(found[1]));
  }
};

TEST_F(RunContainmentTest, NothingAFixtureStartedOutlivesItsRunHoweverTheRunEnds) {
  make_containment_repository(repository());
  const std::vector<std::pair<Ending, std::string>> endings = {
      {Ending::stop, "stop"},
      {Ending::goal_cancel, "cancel"},
      {Ending::agent_killed, "crash"},
      {Ending::supervisor_killed, "supervisor-kill"},
      {Ending::supervisor_stopped, "supervisor-stop"},
      {Ending::server_stopped, "server-stop"}};
  for (const auto& [ending, ending_name] : endings) {
    for (const Shape& shape : shapes) {
      const Mark mark = own_mark(folder_.path(), shape.name + "-" + ending_name);
      SCOPED_TRACE(mark.name);
      start();
      std::promise<RunEnd> ended;
      std::string run = start_fixture(shape, mark, ended);
      ASSERT_FALSE(run.empty());
      pid_t agent = agent_of(run);
      ASSERT_GT(agent, 0);
      ASSERT_TRUE(wait_for([&] { return marked_processes(mark).size() == shape.processes; }))
          << joined(marked_processes(mark));
      ASSERT_TRUE(wait_for([&] { return unrecorded(data_folder(), {run}, mark).empty(); }))
          << joined(unrecorded(data_folder(), {run}, mark));
      const pid_t user = start_users_process(data_folder() / "worktrees" / run, folder_.path() / "user.pid");
      ASSERT_GT(user, 0);

      switch (ending) {
        case Ending::stop:
          ASSERT_TRUE(server_->runner().stop(run));
          break;
        case Ending::goal_cancel:
          ASSERT_EQ(send(http::verb::post, "/api/goals/goal-" + mark.name + "/cancel").status, 200u);
          break;
        case Ending::agent_killed:
          // As an out-of-memory kill takes the agent alone.
          ASSERT_EQ(::kill(agent, SIGKILL), 0);
          break;
        case Ending::supervisor_killed: {
          // The same kill taking the supervisor instead: nothing is left to end the tree but the server.
          const std::vector<pid_t> supervisor = supervisors_of(run);
          ASSERT_EQ(supervisor.size(), 1u);
          ASSERT_EQ(::kill(supervisor[0], SIGKILL), 0);
          break;
        }
        case Ending::supervisor_stopped: {
          // As its agent can stop it: the server's stop does not wait on it.
          const std::vector<pid_t> supervisor = supervisors_of(run);
          ASSERT_EQ(supervisor.size(), 1u);
          ASSERT_EQ(::kill(supervisor[0], SIGSTOP), 0);
          ASSERT_TRUE(wait_for([&] { return is_stopped("/proc/" + std::to_string(supervisor[0])); }));
          ASSERT_TRUE(server_->runner().stop(run));
          break;
        }
        case Ending::server_stopped:
          server_->stop();
          break;
      }
      auto end = ended.get_future();
      ASSERT_EQ(end.wait_for(20s), std::future_status::ready);
      RunEnd result = end.get();
      EXPECT_FALSE(result.succeeded);
      if (ending == Ending::agent_killed) {
        EXPECT_NE(result.message.find("signal 9"), std::string::npos) << result.message;
      }
      if (ending == Ending::server_stopped) {
        EXPECT_EQ(result.message, interrupted_run_message);
      }
      // The run has ended only once its whole tree has: nothing is left to wait for.
      EXPECT_EQ(joined(marked_processes(mark)), "");
      EXPECT_TRUE(is_alive("/proc/" + std::to_string(user)))
          << "the user's process in the worktree was ended";
      ::kill(user, SIGKILL);
      server_.reset();
    }
  }
}

TEST_F(RunContainmentTest, AStopGivesEveryProcessOfTheTreeItsSigtermWhereverItStands) {
  make_containment_repository(repository());
  start();
  // Each process says it had SIGTERM, then ends: one that only the SIGKILL after the grace reaches
  // says nothing. They stand in the agent's group, a group of their own, a session of their own,
  // and below a second thread of a process (on that thread's list of children, not the main one's).
  const fs::path heard = folder_.path() / "heard";
  const fs::path hear = folder_.path() / "bin" / "hear";
  write_file(hear,
             "#!/usr/bin/perl\n"
             "$SIG{TERM} = sub { open(my $f, '>>', $ENV{HEARD}); print $f \"$ARGV[0]\\n\"; exit 0 };\n"
             "setpgrp(0, 0) if $ARGV[0] eq 'own-group';\n"
             "sleep 600 while 1;\n");
  fs::permissions(hear, fs::perms::owner_all);
  const std::string h = "'" + hear.string() + "'";
  const Shape tree{"every-process-hears",
                   "export HEARD='" + heard.string() + "'\n" + h + " in-group &\n" + h +
                       " own-group &\nsetsid " + h +
                       " own-session &\nperl -Mthreads -e 'threads->create(sub { system(\"setsid\", \"" +
                       hear.string() + "\", \"thread-child\") })->join; sleep 600' &\n",
                   6};
  const Mark mark = own_mark(folder_.path(), tree.name);
  std::promise<RunEnd> ended;
  std::string run = start_fixture(tree, mark, ended);
  ASSERT_FALSE(run.empty());
  ASSERT_GT(agent_of(run), 0);
  ASSERT_TRUE(wait_for([&] { return marked_processes(mark).size() == tree.processes; }))
      << joined(marked_processes(mark));

  ASSERT_TRUE(server_->runner().stop(run));
  auto end = ended.get_future();
  ASSERT_EQ(end.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(joined(marked_processes(mark)), "");
  std::vector<std::string> heard_by;
  std::istringstream lines(containment_file_text(heard));
  for (std::string line; std::getline(lines, line);) heard_by.push_back(line);
  std::ranges::sort(heard_by);
  EXPECT_EQ(heard_by, (std::vector<std::string>{"in-group", "own-group", "own-session", "thread-child"}));
}

TEST_F(RunContainmentTest, AnAgentHoldsOnlyTheThreeStreamsItWasHanded) {
  make_containment_repository(repository());
  start();
  // The listening socket and an open client connection are what an agent must never hold.
  HttpAnswer health = get("/api/health", bearer());
  ASSERT_EQ(health.status, 200u);
  fs::path program = folder_.path() / "bin" / "descriptors";
  write_file(program, "#!/bin/sh\nexec ls -l /proc/self/fd\n");
  fs::permissions(program, fs::perms::owner_all);
  insert(
      "INSERT INTO custom_agents (id, display_name, command, created_at)"
      " VALUES ('descriptors', 'descriptors', '" +
      program.string() + "', 't');");
  std::promise<RunEnd> ended;
  RunRequest request;
  request.adapter = "descriptors";
  request.role = "implement";
  request.prompt = "list";
  request.folder.repository = repository();
  request.owner = {"task", "task-fds", std::nullopt, std::nullopt};
  request.on_end = [&ended](const RunEnd& end) { ended.set_value(end); };
  auto run = server_->runner().start(std::move(request));
  ASSERT_TRUE(run) << run.error().message;
  auto end = ended.get_future();
  ASSERT_EQ(end.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(end.get().succeeded);

  // "lr-x------ 1 user group 64 <date> 0 -> /dev/null": the number and where it leads.
  std::vector<std::string> descriptors;
  const nlohmann::json transcript = read("/api/agents/" + *run + "/transcript?limit=50");
  for (const nlohmann::json& message : transcript["data"]) {
    std::string line = message["content"];
    std::smatch link;
    if (std::regex_search(line, link, std::regex(R"( (\d+) -> (\S+))")))
      descriptors.push_back(link[1].str() + " " + link[2].str());
  }
  // ls reads the folder through one descriptor of its own.
  std::erase_if(descriptors, [](const std::string& link) { return link.ends_with("/fd"); });
  ASSERT_EQ(descriptors.size(), 3u) << transcript.dump();
  // Standard input is the run's own prompt file, the prompt being on no command line.
  EXPECT_EQ(descriptors[0], "0 " + (data_folder() / "runs" / *run / "prompt").string());
  EXPECT_TRUE(descriptors[1].starts_with("1 pipe:")) << descriptors[1];
  EXPECT_TRUE(descriptors[2].starts_with("2 pipe:")) << descriptors[2];
}

TEST_F(RunContainmentTest, AStopAnswersOnceTheRunIsGoneThoughItsAgentKeepsStoppingItsSupervisor) {
  start();
  const Mark mark = own_mark(folder_.path(), "stops-its-supervisor");
  fs::path program = folder_.path() / "bin" / mark.name;
  write_file(program, "#!/bin/sh\nexport " + std::string(mark_variable) + "=" + mark.name + "\nexec 9>>'" +
                          mark.file.string() +
                          "'\ntrap '' TERM\nsetsid env -i /bin/sleep 600 &\nkill -STOP $PPID\n"
                          "echo \"agent $$ ready\"\nwhile :; do kill -STOP $PPID; sleep 0.01; done\n");
  fs::permissions(program, fs::perms::owner_all);
  HttpAnswer agent = send(http::verb::post, "/api/agents/custom",
                          {{"displayName", "Stopper"}, {"command", program.string()}});
  ASSERT_EQ(agent.status, 201u) << agent.body;
  HttpAnswer mission = send(http::verb::post, "/api/missions",
                            {{"intent", "stop your supervisor"}, {"adapter", agent.json()["id"]}});
  ASSERT_EQ(mission.status, 201u) << mission.body;
  const std::string run = mission.json()["id"];
  ASSERT_GT(agent_of(run), 0);
  const std::vector<pid_t> supervisor = supervisors_of(run);
  ASSERT_EQ(supervisor.size(), 1u);
  ASSERT_TRUE(wait_for([&] { return is_stopped("/proc/" + std::to_string(supervisor[0])); }));
  ASSERT_GE(marked_processes(mark).size(), 2u) << joined(marked_processes(mark));

  HttpAnswer stopped = send(http::verb::post, "/api/missions/" + run + "/stop");
  ASSERT_EQ(stopped.status, 200u) << stopped.body;
  EXPECT_EQ(stopped.json()["status"], "stopped") << stopped.body;
  // Answered once the run's processes are gone, its supervisor with them.
  EXPECT_EQ(joined(marked_processes(mark)), "");
  EXPECT_FALSE(is_alive("/proc/" + std::to_string(supervisor[0])));
}

class ServerCrashTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> environment() const {
    return {{"KESTRUNE_DATA_DIR", data_folder().string()},
            {"KESTRUNE_FRONTEND_DIR", (folder_.path() / "dist").string()}};
  }
  fs::path data_folder() const { return folder_.path() / "data"; }

  // The server's port once it says it listens; 0 when it does not.
  static std::uint16_t listening_port(ChildProcess& server) {
    std::string ready = server.read_stdout_line();
    std::smatch port;
    if (!std::regex_search(ready, port, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)$)"))) {
      ADD_FAILURE() << ready << server.read_all_stderr();
      return 0;
    }
    return static_cast<std::uint16_t>(std::stoi(port[1]));
  }

  TemporaryFolder folder_;
};

TEST_F(ServerCrashTest, TheNextStartEndsWhatTheRunsOfAKilledServerLeftAndNothingElse) {
  write_frontend(folder_.path() / "dist");
  const Mark mark = own_mark(folder_.path(), "crashed-server");
  Shape everything{"everything", "", 1};
  for (const Shape& shape : shapes) {
    everything.commands += shape.commands;
    everything.processes += shape.processes - 1;
  }
  fs::path program = folder_.path() / "leaver";
  write_file(program, fixture_script(everything, mark));
  fs::permissions(program, fs::perms::owner_all);
  const fs::path project = folder_.path() / "project";
  make_containment_repository(project);

  auto first = std::make_unique<ChildProcess>(
      KESTRUNE_SERVER_EXECUTABLE,
      std::vector<std::string>{"--port", "0", "--internal-token", std::string(test_token)}, environment());
  const std::uint16_t port = listening_port(*first);
  ASSERT_NE(port, 0);
  HttpAnswer agent = send_json(port, http::verb::post, "/api/agents/custom",
                               {{"displayName", "Leaver"}, {"command", program.string()}});
  ASSERT_EQ(agent.status, 201u) << agent.body;
  HttpAnswer added = send_json(port, http::verb::post, "/api/projects",
                               {{"name", "project"}, {"directory", project.string()}});
  ASSERT_EQ(added.status, 201u) << added.body;
  // One run in a scratch folder of its own, one in a worktree of the project.
  std::vector<std::string> runs;
  for (const nlohmann::json& place :
       {nlohmann::json::object(), nlohmann::json{{"projectId", added.json()["id"]}}}) {
    nlohmann::json body = place;
    body["intent"] = "leave things behind";
    body["adapter"] = agent.json()["id"];
    HttpAnswer mission = send_json(port, http::verb::post, "/api/missions", body);
    ASSERT_EQ(mission.status, 201u) << mission.body;
    runs.push_back(mission.json()["id"]);
  }
  const std::size_t left = runs.size() * everything.processes;
  ASSERT_TRUE(wait_for([&] { return marked_processes(mark).size() == left; }))
      << joined(marked_processes(mark));
  // Of these only their supervisors' records tell that they are the runs'.
  std::size_t nameless = 0;
  for (const std::string& process : marked_processes(mark))
    nameless += platform::environment_value(std::stoi(process), run_id_variable) ? 0 : 1;
  EXPECT_EQ(nameless, runs.size() * 2) << joined(marked_processes(mark));
  ASSERT_TRUE(wait_for([&] { return unrecorded(data_folder(), runs, mark).empty(); }))
      << joined(unrecorded(data_folder(), runs, mark));
  // The user's own work, started while the runs go, is none of theirs: in the project, and in a
  // run's worktree in a session of its own with a clean environment, as an editor opened there.
  ChildProcess user_shell("/usr/bin/env", {"-C", project.string(), "/bin/sleep", "600"}, {});
  ChildProcess user_editor(
      "/usr/bin/setsid",
      {"/usr/bin/env", "-i", "-C", (data_folder() / "worktrees" / runs[1]).string(), "/bin/sleep", "600"},
      {});

  // The worst case: the runs' supervisors go with the server, so nothing ends the trees for them.
  // The server is stopped first, so it cannot end them itself on seeing its supervisors go.
  first->send_signal(SIGSTOP);
  ASSERT_TRUE(wait_for([&] { return is_stopped("/proc/" + std::to_string(first->pid())); }));
  for (const std::string& run : runs) {
    const std::vector<pid_t> supervisor = supervisors_of(run);
    ASSERT_EQ(supervisor.size(), 1u) << run;
    ASSERT_EQ(::kill(supervisor[0], SIGKILL), 0);
  }
  first->send_signal(SIGKILL);
  first->wait();
  first.reset();
  ASSERT_EQ(marked_processes(mark).size(), left) << "the runs left their processes running";
  // Whose they are does not hang on the runs' folders: one is removed under what works in it.
  ASSERT_TRUE(fs::remove_all(data_folder() / "scratch-runs" / runs[0]) > 0);

  // The number recorded for the runs' supervisors, and one the supervisors recorded below them,
  // now name another process, as after a reuse.
  ChildProcess stranger("/bin/sleep", {"600"}, {});
  {
    auto database = Database::open(data_folder() / database_file_name);
    ASSERT_TRUE(database) << database.error();
    ASSERT_TRUE((*database)->with_connection([&](Connection& connection) {
      return connection.execute_script(
          "UPDATE run_processes SET process_id = " + std::to_string(stranger.pid()) + ";");
    }));
  }
  const fs::path record = process_record_file(data_folder(), runs[0]);
  std::vector<RecordedProcess> recorded = read_process_record(record);
  ASSERT_FALSE(recorded.empty());
  recorded.push_back({stranger.pid(), recorded.front().start_key});
  ASSERT_TRUE(write_process_record(record, recorded));

  ChildProcess second(KESTRUNE_SERVER_EXECUTABLE,
                      {"--port", std::to_string(port), "--internal-token", std::string(test_token)},
                      environment());
  ASSERT_EQ(listening_port(second), port) << "nothing of the earlier runs holds the port";
  EXPECT_EQ(joined(marked_processes(mark)), "");
  for (const std::string& run : runs) {
    HttpAnswer after = send_request(port, http::verb::get, "/api/missions/" + run, bearer());
    ASSERT_EQ(after.status, 200u) << after.body;
    EXPECT_EQ(after.json()["status"], "failed") << after.body;
  }
  EXPECT_TRUE(is_alive("/proc/" + std::to_string(stranger.pid())))
      << "a process that only took a recorded number is left alone";
  EXPECT_TRUE(is_alive("/proc/" + std::to_string(user_shell.pid())))
      << "a process of the user's in the project's own folder is left alone";
  EXPECT_TRUE(is_alive("/proc/" + std::to_string(user_editor.pid())))
      << "a process of the user's in a run's worktree is left alone";
  second.send_signal(SIGTERM);
  EXPECT_EQ(second.wait(), 0);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
