#include "sidecar/runs/agent_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/process_table.h"
#include "platform/subprocess.h"
#include "sidecar/agents/adapter_detection.h"
#include "sidecar/agents/agent_output.h"
#include "sidecar/agents/demo/demo_agent.h"
#include "sidecar/agents/tool_calls.h"
#include "sidecar/events/live_events.h"
#include "sidecar/git/git_folder.h"
#include "sidecar/runs/industry_templates.h"
#include "sidecar/runs/learning_prompt.h"
#include "sidecar/runs/leftover_processes.h"
#include "sidecar/runs/live_output_batch.h"
#include "sidecar/runs/process_record.h"
#include "sidecar/runs/progress_lines.h"
#include "sidecar/runs/prompt_corrections.h"
#include "sidecar/runs/task_replay.h"
#include "sidecar/security/consequences.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/correction_repository.h"
#include "sidecar/store/project_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/transcript_repository.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A line longer than this is stored in pieces, so one endless line cannot fill memory.
constexpr std::size_t longest_line = 64 * 1024;
// How long a supervisor asked to kill its tree has before the server ends the tree itself: a
// supervisor at work kills at once, so one still there has been stopped (its agent can do that)
// or hangs. It would wait on processes that do not end after SIGKILL; the server's own search
// names those too.
constexpr auto supervisor_last_chance = std::chrono::seconds(1);

// Writes `content` to a new file of mode 0600, making its folder.
Result<void> write_prompt_file(const fs::path& file, std::string_view content) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return failure("Cannot make " + file.parent_path().string() + ": " + error.message());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failure("Cannot write " + file.string() + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t count = ::write(fd, content.data() + written, content.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      return failure("Cannot write " + file.string() + ": " + why);
    }
    written += static_cast<std::size_t>(count);
  }
  if (::close(fd) != 0) return failure("Cannot write " + file.string() + ": " + std::strerror(errno));
  return {};
}

RunRefusal refusal(std::string code, std::string message, int status = 409) {
  return {status, std::move(code), std::move(message)};
}

std::string branch_of(std::string_view run_id) { return "kestrune/" + std::string(run_id); }

// Once the run's folder is gone: what a start cut short between `git worktree add` and storing
// the run left of this id, which would refuse every later start of it.
void forget_leftover_worktree(const GitFolder& source, std::string_view run_id) {
  (void)source.prune_worktrees();
  if (auto left = source.has_branch(branch_of(run_id)); left && *left)
    (void)source.delete_branch(branch_of(run_id));
}

std::string image_extension(std::string_view media_type) {
  if (media_type == "image/jpeg") return ".jpg";
  if (media_type == "image/gif") return ".gif";
  if (media_type == "image/webp") return ".webp";
  return ".png";
}

std::string plural(std::size_t count, std::string_view one) {
  std::string text = std::to_string(count) + " " + std::string(one);
  return count == 1 ? text : text + "s";
}

std::string with_thousands(std::size_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

std::string exit_message(const platform::ExitStatus& status) {
  if (status.code) return "The agent exited with status " + std::to_string(*status.code) + ".";
  if (status.signal) {
    const char* name = ::strsignal(*status.signal);
    return "The agent was ended by signal " + std::to_string(*status.signal) +
           (name != nullptr ? " (" + std::string(name) + ")." : ".");
  }
  return "The agent ended in an unknown way.";
}

// Processes of the run that were still there after SIGKILL, as a sentence; each named as
// "<pid>" or "<pid> (<name>)".
std::optional<std::string> survivors_sentence(const std::vector<std::string>& named) {
  std::string list;
  for (const std::string& one : named) list += (list.empty() ? "" : ", ") + one;
  if (named.size() == 1) return "Process " + list + " of the run did not end after SIGKILL.";
  if (named.size() > 1)
    return std::to_string(named.size()) + " processes of the run did not end after SIGKILL: " + list + ".";
  return std::nullopt;
}

// The processes as the run's end names them; a process's name is its own to choose.
std::vector<std::string> named_processes(const std::vector<pid_t>& pids) {
  std::vector<std::string> named;
  for (pid_t pid : pids) {
    std::string name = platform::process_name(pid);
    for (char& c : name) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    }
    named.push_back(std::to_string(pid) + (name.empty() ? "" : " (" + name + ")"));
  }
  return named;
}

// What the run's supervisor answered before it exited, as sentences: why the agent could not be
// started, or which processes of the run were still there after SIGKILL; and whether it said it
// had done with the run's tree, which a supervisor killed itself never does.
struct SupervisorAnswer {
  std::optional<std::string> not_started;
  std::optional<std::string> survivors;
  bool ended = false;
};

SupervisorAnswer supervisor_answer(int supervisor) {
  std::string answer;
  char buffer[4096];
  for (ssize_t count; (count = ::recv(supervisor, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(count));
  SupervisorAnswer read;
  std::string_view rest = answer;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.starts_with("not-started ")) read.not_started = std::string(line.substr(12));
    if (line == "ended") read.ended = true;
    if (!line.starts_with("survivors ")) continue;
    std::vector<std::string> named;
    for (std::string_view list = line.substr(10); !list.empty();) {
      std::string_view one = list.substr(0, list.find(' '));
      list.remove_prefix(std::min(list.size(), one.size() + 1));
      if (one.empty()) continue;
      const std::size_t colon = one.find(':');
      named.emplace_back(one.substr(0, colon));
      if (colon != std::string_view::npos) named.back() += " (" + std::string(one.substr(colon + 1)) + ")";
    }
    read.survivors = survivors_sentence(named);
  }
  return read;
}

// About four characters a token: the estimate when the adapter reports no counts.
std::int64_t estimated_tokens(std::size_t characters) {
  return static_cast<std::int64_t>((characters + 3) / 4);
}

std::optional<nlohmann::json> progress_event(std::string_view run_id, std::string_view line) {
  ProgressLine progress = progress_line(line);
  if (progress.kind == ProgressKind::reasoning) return live_events::agent_reasoning(run_id, progress.text);
  if (progress.kind == ProgressKind::step) return live_events::agent_step(run_id, progress.text);
  return std::nullopt;
}

// git in a run's worktree through the git folder its repository keeps for it, never through the
// worktree's ".git" file, which the agent could have rewritten.
RunResult<GitFolder> worktree_git_of(const RunnerRun& run, const std::optional<RemoteAccess>& remote) {
  if (!run.worktree || !run.repository)
    return std::unexpected(refusal("NO_WORKTREE", "The run " + run.id + " has no worktree."));
  GitFolder repository = remote ? GitFolder(*run.repository, remote->git()) : GitFolder(*run.repository);
  auto worktree = repository.linked_worktree(*run.worktree);
  if (!worktree) return std::unexpected(refusal("GIT_FAILED", worktree.error().message, 500));
  return std::move(*worktree);
}

// The changes of one run between its base and a snapshot of its worktree.
RunResult<std::vector<ChangedFile>> changed_files(const GitFolder& git, std::string_view from,
                                                  std::string_view to) {
  auto statuses = git.diff("--name-status", from, to);
  if (!statuses) return std::unexpected(refusal("GIT_FAILED", statuses.error().message, 500));
  auto counts = git.diff("--numstat", from, to);
  if (!counts) return std::unexpected(refusal("GIT_FAILED", counts.error().message, 500));

  std::vector<ChangedFile> files;
  std::string_view rest = *statuses;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.empty()) continue;
    std::string_view kind = line.substr(0, line.find('\t'));
    std::string_view path = line.substr(line.rfind('\t') + 1);
    std::string type = kind.starts_with('A')   ? "added"
                       : kind.starts_with('D') ? "deleted"
                       : kind.starts_with('R') ? "renamed"
                                               : "modified";
    files.push_back({std::string(path), std::move(type), 0, 0});
  }
  // numstat: added, removed and the path ("-" counts for binary files); a rename's path is
  // written as "old => new" or with braces, so lines are matched to files by position.
  rest = *counts;
  for (ChangedFile& file : files) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    std::size_t second = line.find('\t', tab + 1);
    auto number = [](std::string_view text) -> std::int64_t {
      std::int64_t value = 0;
      for (char digit : text) {
        if (digit < '0' || digit > '9') return 0;
        value = value * 10 + (digit - '0');
      }
      return value;
    };
    file.lines_added = number(line.substr(0, tab));
    file.lines_removed = number(line.substr(tab + 1, second - tab - 1));
  }
  return files;
}

}  // namespace

struct AgentRunner::Active {
  std::string id;
  RunRequest request;
  AgentProgram program;
  std::string folder;
  bool started = false;
  std::atomic<bool> stop_requested{false};
  int wake = -1;  // an eventfd that stop() writes to, so the run's loop sees it at once
  std::chrono::milliseconds time_limit{0};
  // A run on a remote host: the host, and the file there that holds the prompt.
  std::optional<RemoteAccess> remote;
  std::string prompt_file;
  // The project whose rules weigh the run's tool calls; none for work outside a goal.
  std::optional<ProjectOfRun> project;
  // Set when a rule stops the run, with the signal that ended it.
  std::optional<std::string> rule_stop_reason;
  std::string stop_signal = "SIGTERM";
  // Processes of the run that were still there after SIGKILL, as a sentence.
  std::optional<std::string> survivors;

  ~Active() {
    if (wake >= 0) ::close(wake);
  }
};

AgentRunner::AgentRunner(OrderedChanges& changes, RunnerSettings settings)
    : changes_(changes), settings_(std::move(settings)) {}

AgentRunner::~AgentRunner() { shut_down(); }

void AgentRunner::shut_down() {
  std::unique_lock lock(mutex_);
  shutting_down_ = true;
  stopping_.notify_all();
  queue_.clear();
  for (auto& [id, run] : runs_) {
    run->stop_requested = true;
    if (run->wake >= 0) {
      std::uint64_t one = 1;
      (void)!::write(run->wake, &one, sizeof one);
    }
  }
  threads_ended_.wait(lock, [&] { return threads_ == 0; });
}

Result<std::vector<RunnerRun>> AgentRunner::fail_interrupted_runs() {
  // Nothing of a run still works in its folder once the run reads failed.
  auto left = changes_.database().with_connection(
      [](Connection& connection) { return processes_of_unfinished_runs(connection); });
  if (!left) return failure(left.error());
  end_leftover_processes(*left, settings_.data_folder);
  for (const RunProcess& run : *left) {
    std::error_code ignored;
    fs::remove(process_record_file(settings_.data_folder, run.run_id), ignored);
  }
  return changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<std::vector<RunnerRun>> {
    auto failed = fail_unfinished_runs(connection, interrupted_run_message);
    if (!failed) return failed;
    for (const RunnerRun& run : *failed) {
      if (auto forgotten = forget_run_process(connection, run.id); !forgotten)
        return failure(forgotten.error());
      if (auto noted =
              append_transcript_message(connection, run.id, "system", interrupted_run_message, now_iso8601());
          !noted)
        return failure(noted.error());
      events.push_back(live_events::agent_error(run.id, interrupted_run_message));
    }
    return failed;
  });
}

RunResult<std::string> AgentRunner::start(RunRequest request) {
  std::string id = request.run_id.value_or(new_record_id("run"));
  if (!is_plain_id(id)) return std::unexpected(refusal("BAD_RUN_ID", "A run id must be a plain token.", 400));

  RunSettings current = settings_.run_settings();
  // Running with less isolation than the settings show would be a silent downgrade.
  if (current.sandbox_engine != "worktree")
    return std::unexpected(refusal("SANDBOX_ENGINE_UNAVAILABLE",
                                   "The sandbox engine \"" + current.sandbox_engine +
                                       "\" is not available here; runs are isolated by git worktrees only. "
                                       "Choose Git Worktree under Workspace Isolation to run agents."));

  // An agent quarantined in the goal's project does not run there.
  std::optional<ProjectOfRun> project;
  if (request.owner.goal_id) {
    auto admitted =
        changes_.database().transaction([&](Connection& connection) -> Result<std::optional<std::string>> {
          auto found = project_of_goal(connection, *request.owner.goal_id);
          if (!found) return std::unexpected(found.error());
          project = std::move(*found);
          if (!project) return std::optional<std::string>();
          return quarantine_refusal(connection, request.adapter, project->id);
        });
    if (!admitted) return std::unexpected(refusal("STORE_FAILED", admitted.error(), 500));
    if (*admitted) return std::unexpected(refusal("AGENT_QUARANTINED", **admitted));
  }

  // A run that checks an earlier run's work goes where that work is.
  std::optional<RunnerRun> checked_run;
  if (request.folder.worktree_of_run) {
    auto checked = changes_.database().with_connection(
        [&](Connection& connection) { return find_runner_run(connection, *request.folder.worktree_of_run); });
    if (!checked) return std::unexpected(refusal("STORE_FAILED", checked.error(), 500));
    if (!*checked || !(*checked)->worktree ||
        (!(*checked)->remote_host_id && !fs::is_directory(*(*checked)->worktree)))
      return std::unexpected(refusal(
          "NO_WORKTREE", "The run " + *request.folder.worktree_of_run + " has no worktree to check."));
    checked_run = std::move(*checked);
    request.folder.remote_host_id = checked_run->remote_host_id;
  }
  std::optional<RemoteAccess> remote;
  if (request.folder.remote_host_id && !request.folder.scratch) {
    auto reached = reach(*request.folder.remote_host_id);
    if (!reached) return std::unexpected(reached.error());
    remote = std::move(*reached);
  }
  ProgramChoices choices{settings_.search_path,
                         settings_.demo_agent,
                         settings_.demo_agent_only,
                         current.unsafe_cli_mode,
                         std::move(current.custom_agents),
                         std::move(current.custom_paths)};

  auto run = std::make_shared<Active>();
  run->id = id;
  run->time_limit = current.time_limit;
  run->remote = remote;
  run->project = std::move(project);
  {
    std::lock_guard lock(mutex_);
    if (shutting_down_)
      return std::unexpected(refusal("SHUTTING_DOWN", "The server is stopping; no run starts now."));
    if (runs_.contains(id))
      return std::unexpected(refusal("RUN_ACTIVE", "The run " + id + " is already under way."));
    runs_.emplace(id, run);  // held while the folder is prepared, so the id cannot start twice
  }
  auto release = [&](RunRefusal why) -> RunResult<std::string> {
    std::lock_guard lock(mutex_);
    runs_.erase(id);
    return std::unexpected(std::move(why));
  };

  // Images go beside the run as files, named at the end of the prompt, so every agent gets them.
  std::string prompt =
      current.learning_mode ? with_learning_request(request.prompt, request.role) : request.prompt;
  // On a remote host they are written once the run's folders there are ready.
  const std::string remote_run_folder = remote ? remote->home() + "/.kestrune/runs/" + id : "";
  std::vector<std::pair<std::string, const std::string*>> remote_images;
  if (!request.images.empty() && remote) {
    prompt += "\n\nAttached images:";
    for (std::size_t index = 0; index < request.images.size(); ++index) {
      std::string file = remote_run_folder + "/images/image-" + std::to_string(index + 1) +
                         image_extension(request.images[index].media_type);
      prompt += "\n- " + file;
      remote_images.emplace_back(std::move(file), &request.images[index].bytes);
    }
  } else if (!request.images.empty()) {
    fs::path images = settings_.data_folder / "runs" / id / "images";
    std::error_code error;
    fs::create_directories(images, error);
    prompt += "\n\nAttached images:";
    for (std::size_t index = 0; index < request.images.size(); ++index) {
      fs::path file =
          images / ("image-" + std::to_string(index + 1) + image_extension(request.images[index].media_type));
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(request.images[index].bytes.data(),
                static_cast<std::streamsize>(request.images[index].bytes.size()));
      if (!out) return release(refusal("IMAGE_NOT_WRITTEN", "Cannot write " + file.string() + ".", 500));
      prompt += "\n- " + file.string();
    }
  }

  // The standing corrections for this adapter; each use is counted once the run is stored.
  auto corrections = changes_.database().with_connection(
      [&](Connection& connection) { return corrections_for_adapter(connection, request.adapter); });
  if (!corrections) return release(refusal("STORE_FAILED", corrections.error(), 500));
  prompt = prompt_with_corrections(std::move(prompt), *corrections);
  if (!request.folder.scratch) {
    auto industry = changes_.database().with_connection([&](Connection& connection) {
      return industry_template_of_folder(connection, request.folder.repository.string(),
                                         request.folder.remote_host_id);
    });
    if (!industry) return release(refusal("STORE_FAILED", industry.error(), 500));
    prompt = prompt_with_guardrails(std::move(prompt), *industry);
  }

  const RunAccess access{request.edits, !request.folder.scratch};
  auto program = remote ? remote_agent_program(request.adapter, request.role, prompt, request.model, choices,
                                               access, remote->label(), remote->adapters())
                        : agent_program(request.adapter, request.role, prompt, request.model, choices, access,
                                        request.resume_session);
  if (!program) {
    // Kept as a failed run, so its owner's record says why the agent did not run.
    RunnerRun refused{id,
                      request.owner.task_id,
                      request.owner.kind,
                      request.owner.id,
                      request.owner.goal_id,
                      request.adapter,
                      request.role,
                      "queued",
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      {},
                      std::nullopt};
    auto kept = changes_.apply([&](Connection& connection, LiveEvents&) -> Result<void> {
      if (auto stored = store_queued_run(connection, refused); !stored) return stored;
      auto failed = transition_run(connection, id, "failed", {"queued"}, program.error());
      if (!failed) return failure(failed.error());
      return {};
    });
    if (!kept) return release(refusal("STORE_FAILED", kept.error(), 500));
    return release(refusal("AGENT_UNAVAILABLE", program.error()));
  }
  run->program = std::move(*program);
  // Where the demo agent stands in for a CLI that is not here, the work is the demo agent's: the
  // run is recorded as its own, so no CLI is credited or charged for it. Its transcript's first
  // line names the CLI it stood in for.
  if (run->program.demo_agent) request.adapter = demo_agent().id();

  std::optional<RunnerRun> previous;
  auto found = changes_.database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, id); });
  if (!found) return release(refusal("STORE_FAILED", found.error(), 500));
  previous = std::move(*found);

  std::string repository, worktree, base_commit;
  if (request.folder.scratch) {
    fs::path place = scratch_folder(id);
    std::error_code error;
    fs::remove_all(place, error);
    if (!fs::create_directories(place, error))
      return release(refusal("SCRATCH_FAILED", "Cannot make the run's folder " + place.string() + ".", 500));
    run->folder = place.string();
  } else if (checked_run) {
    run->folder = *checked_run->worktree;
    if (request.folder.continues_work && checked_run->repository && checked_run->base_commit) {
      repository = *checked_run->repository;
      worktree = *checked_run->worktree;
      base_commit = *checked_run->base_commit;
    }
  } else if (remote) {
    const std::string& folder = request.folder.repository.string();
    GitFolder source(folder, remote->git());
    auto head = source.head_commit();
    if (!head)
      return release(
          refusal("REMOTE_GIT_FAILED", "git on " + remote->label() + ": " + head.error().message, 502));
    if (!*head)
      return release(refusal("NOT_A_REPOSITORY", folder + " on " + remote->label() +
                                                     " is not a git repository with a commit, so agents "
                                                     "cannot work on it in a worktree of their own."));
    std::string base = "HEAD";
    if (request.folder.base_branch && is_valid_branch_name(*request.folder.base_branch)) {
      auto known = source.has_branch(*request.folder.base_branch);
      if (known && *known) base = *request.folder.base_branch;
    }
    if (previous && previous->worktree) (void)remove_worktree(id, true);
    std::string place = remote->home() + "/.kestrune/worktrees/" + id;
    (void)remote->remove_folder(place);
    forget_leftover_worktree(source, id);
    auto added = request.folder.read_only
                     ? source.add_detached_worktree(place, base)
                     : source.add_worktree(place, request.folder.branch.value_or(branch_of(id)), base);
    if (!added)
      return release(refusal(
          "WORKTREE_FAILED",
          "Cannot make the run's worktree on " + remote->label() + ": " + added.error().message, 502));
    auto linked = source.linked_worktree(place);
    auto based = linked ? linked->head_commit() : std::unexpected(linked.error());
    if (!based || !*based)
      return release(refusal("WORKTREE_FAILED", "The run's worktree has no commit.", 502));
    repository = folder;
    worktree = place;
    base_commit = **based;
    run->folder = worktree;
  } else {
    GitFolder source(request.folder.repository);
    auto head = source.head_commit();
    if (!head || !*head)
      return release(
          refusal("NOT_A_REPOSITORY", request.folder.repository.string() +
                                          " is not a git repository with a commit, so agents cannot "
                                          "work on it in a worktree of their own."));
    std::string base = "HEAD";
    if (request.folder.base_branch && is_valid_branch_name(*request.folder.base_branch)) {
      auto known = source.has_branch(*request.folder.base_branch);
      if (known && *known) base = *request.folder.base_branch;
    }
    if (previous && previous->worktree) (void)remove_worktree(id, true);
    fs::path place = settings_.data_folder / "worktrees" / id;
    std::error_code error;
    fs::remove_all(place, error);
    forget_leftover_worktree(source, id);
    fs::create_directories(place.parent_path(), error);
    auto added = request.folder.read_only
                     ? source.add_detached_worktree(place, base)
                     : source.add_worktree(place, request.folder.branch.value_or(branch_of(id)), base);
    if (!added)
      return release(
          refusal("WORKTREE_FAILED", "Cannot make the run's worktree: " + added.error().message, 500));
    auto linked = source.linked_worktree(place);
    auto based = linked ? linked->head_commit() : std::unexpected(linked.error());
    if (!based || !*based)
      return release(refusal("WORKTREE_FAILED", "The run's worktree has no commit.", 500));
    repository = fs::absolute(request.folder.repository).string();
    worktree = place.string();
    base_commit = **based;
    run->folder = worktree;
  }

  if (remote) {
    // The prompt goes to the host as a file, never on the command line: the run's command hands
    // it to the program on standard input.
    run->prompt_file = remote_run_folder + "/prompt";
    auto written = remote->write_file(run->prompt_file, prompt);
    for (const auto& [file, bytes] : remote_images) {
      if (written) written = remote->write_file(file, *bytes);
    }
    if (!written) {
      if (!worktree.empty()) (void)GitFolder(repository, remote->git()).remove_worktree(worktree);
      return release(refusal("PROMPT_NOT_WRITTEN", written.error(), 502));
    }
  } else if (run->program.standard_input) {
    // The agent reads its prompt from a file only this user can read, never from its command
    // line, where any local account could.
    run->prompt_file = (settings_.data_folder / "runs" / id / "prompt").string();
    auto written = write_prompt_file(run->prompt_file, *run->program.standard_input);
    if (!written) {
      if (!worktree.empty()) (void)GitFolder(repository).remove_worktree(worktree);
      return release(refusal("PROMPT_NOT_WRITTEN", written.error(), 500));
    }
  }

  RunnerRun record{id,
                   request.owner.task_id,
                   request.owner.kind,
                   request.owner.id,
                   request.owner.goal_id,
                   request.adapter,
                   request.role,
                   "queued",
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   {},
                   std::nullopt};
  auto stored = changes_.apply([&](Connection& connection, LiveEvents&) -> Result<void> {
    if (auto kept = store_queued_run(connection, record); !kept) return kept;
    if (auto used = record_correction_uses(connection, *corrections, id, request.owner.task_id); !used)
      return used;
    if (request.store_start) {
      if (auto noted = request.store_start(connection, request.adapter); !noted) return noted;
    }
    if (worktree.empty()) return {};
    return set_run_worktree(connection, id, repository, worktree, base_commit,
                            remote ? std::optional(remote->host_id()) : std::nullopt);
  });
  if (!stored) {
    if (!worktree.empty())
      (void)(remote ? GitFolder(repository, remote->git()) : GitFolder(repository)).remove_worktree(worktree);
    return release(refusal("STORE_FAILED", stored.error(), 500));
  }

  run->request = std::move(request);
  const PoolLimits limits = settings_.limits();
  std::unique_lock lock(mutex_);
  queue_.push_back(id);
  launch_ready(lock, limits);
  return id;
}

void AgentRunner::launch_ready(std::unique_lock<std::mutex>&, const PoolLimits& limits) {
  if (shutting_down_) return;
  int active = 0;
  std::map<std::string, int, std::less<>> per_goal;
  for (const auto& [id, run] : runs_) {
    if (!run->started) continue;
    ++active;
    if (run->request.owner.goal_id) ++per_goal[*run->request.owner.goal_id];
  }
  for (auto waiting = queue_.begin(); waiting != queue_.end() && active < limits.max_concurrent;) {
    std::shared_ptr<Active> run = runs_.at(*waiting);
    const auto& goal = run->request.owner.goal_id;
    if (goal && per_goal[*goal] >= limits.max_per_goal) {
      ++waiting;
      continue;
    }
    waiting = queue_.erase(waiting);
    run->started = true;
    run->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ++active;
    if (goal) ++per_goal[*goal];
    ++threads_;
    std::thread([this, run] { execute(run); }).detach();
  }
}

bool AgentRunner::stop(std::string_view run_id) {
  std::shared_ptr<Active> dropped;
  {
    std::lock_guard lock(mutex_);
    auto found = runs_.find(run_id);
    if (found == runs_.end()) return false;
    std::shared_ptr<Active> run = found->second;
    run->stop_requested = true;
    if (run->started) {
      std::uint64_t one = 1;
      (void)!::write(run->wake, &one, sizeof one);
      return true;
    }
    auto queued = std::ranges::find(queue_, run_id);
    if (queued == queue_.end()) return true;  // still being prepared: it ends as it is queued
    queue_.erase(queued);
    runs_.erase(found);
    dropped = run;
  }
  finish(dropped, {dropped->id, false, true, "The run was stopped before it started."});
  return true;
}

std::chrono::milliseconds AgentRunner::longest_stop() const {
  // The rest is for storing the end.
  return settings_.stop_grace + supervisor_last_chance + leftover_search_limit + std::chrono::seconds(2);
}

fs::path AgentRunner::scratch_folder(std::string_view run_id) const {
  return settings_.data_folder / "scratch-runs" / std::string(run_id);
}

std::vector<std::string> AgentRunner::installed_clis() const {
  return sidecar::installed_clis(settings_.run_settings().custom_paths, settings_.search_path);
}

std::vector<std::string> AgentRunner::runs_of_goal(std::string_view goal_id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, run] : runs_) {
    if (run->request.owner.goal_id == goal_id) ids.push_back(id);
  }
  return ids;
}

PoolCounts AgentRunner::counts() const {
  PoolCounts counts;
  counts.limits = settings_.limits();
  std::lock_guard lock(mutex_);
  for (const auto& [id, run] : runs_) {
    if (run->started) {
      ++counts.active;
      counts.active_adapters.push_back(run->request.adapter);
    }
  }
  counts.queued = static_cast<int>(queue_.size());
  return counts;
}

void AgentRunner::execute(const std::shared_ptr<Active>& run) {
  const std::string& id = run->id;
  std::size_t stored_lines = 0;
  std::size_t stored_bytes = 0;
  bool capped = false;

  struct Line {
    bool output;  // standard output; else standard error
    std::string text;
  };
  const bool tool_reports = reports_result(run->program.output_form);
  // A tool that reports its usage counts nothing until it does; the estimate is for the others.
  RunTokens tokens{{tool_reports ? 0 : estimated_tokens(run->request.prompt.size())}};
  std::size_t output_bytes = 0;
  std::optional<AgentUsage> reported_usage;
  std::optional<std::string> final_result;
  // What the end message quotes when the run fails: the tool's own error, else its last words.
  std::optional<std::string> reported_error;
  // What the tool said went wrong while it went on, each once, for the run's end; a tool that
  // repeats itself without end does not grow it past a screenful.
  constexpr std::size_t most_warnings = 20;
  std::vector<std::string> warnings;
  auto warn = [&warnings](std::string text) {
    if (warnings.size() < most_warnings && std::ranges::find(warnings, text) == warnings.end())
      warnings.push_back(std::move(text));
  };
  std::optional<Clock::time_point> last_token_update;
  LiveOutputBatch live_output(id);
  // Stores the totals on the run (and its task) and announces them, at most once an interval
  // unless `final`.
  auto update_tokens = [&](Connection& connection, LiveEvents& events, bool final) -> Result<void> {
    if (reported_usage) {
      tokens = {
          {reported_usage->input_tokens, reported_usage->output_tokens, reported_usage->cache_read_tokens,
           reported_usage->cache_write_tokens, reported_usage->cost_usd},
          true};
    } else if (!tool_reports) {
      tokens.tokens_out = estimated_tokens(output_bytes);
    } else if (final && final_result) {
      // A tool that answered without a usage report: the estimate is all there is.
      tokens = {{estimated_tokens(run->request.prompt.size()), estimated_tokens(output_bytes)}};
    }
    auto now = Clock::now();
    if (!final && last_token_update && now - *last_token_update < settings_.token_update_interval) return {};
    last_token_update = now;
    if (auto kept = store_run_tokens(connection, id, tokens); !kept) return kept;
    live_output.move_into(events);
    events.push_back(live_events::agent_token_update(id, tokens.tokens_in, tokens.tokens_out));
    return {};
  };
  const ToolCallSource tool_source{id, run->request.adapter, run->folder, run->program.demo_agent};
  std::unique_ptr<OutputDecoder> decoder =
      make_output_decoder(run->program.output_form, run->program.demo_agent);
  std::vector<std::string> last_error_lines;
  std::vector<std::string> last_text_lines;
  auto remember = [](std::vector<std::string>& kept, std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
      line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;
    if (kept.size() == 3) kept.erase(kept.begin());
    kept.emplace_back(line.substr(0, 500));
  };
  // Streamed text waits here until its line is whole, so the transcript keeps lines, not pieces.
  std::string partial_text;

  // Tool calls are kept up to their own cap, then only counted; the rules still weigh them all.
  std::size_t kept_calls = 0;
  std::size_t unkept_calls = 0;
  // Stores what the lines say (store first), then sends it. Past the cap one last note says so;
  // the tool calls of later lines are still recorded.
  auto store_lines = [&](std::vector<Line>& lines, std::vector<std::string> notes, bool at_end) {
    const auto now = Clock::now();
    if (lines.empty() && notes.empty() && !at_end && !live_output.due(now)) return;
    (void)changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<void> {
      std::string ts = now_iso8601();
      std::string answer;
      auto keep = [&](std::string_view role, std::string_view text) -> Result<void> {
        if (capped) return {};
        if (stored_lines + 1 > settings_.transcript_lines ||
            stored_bytes + text.size() > settings_.transcript_bytes) {
          capped = true;
          std::string note = "The transcript stops here: it holds at most " +
                             with_thousands(settings_.transcript_lines) + " lines or " +
                             std::to_string(settings_.transcript_bytes / (1024 * 1024)) +
                             " MiB, and later output was not kept.";
          return append_transcript_message(connection, id, "system", note, ts);
        }
        ++stored_lines;
        stored_bytes += text.size();
        return append_transcript_message(connection, id, std::string(role), std::string(text), ts);
      };
      auto keep_text_lines = [&](bool all) -> Result<void> {
        std::size_t from = 0;
        for (std::size_t end; (end = partial_text.find('\n', from)) != std::string::npos; from = end + 1) {
          std::string_view line = std::string_view(partial_text).substr(from, end + 1 - from);
          remember(last_text_lines, line);
          if (auto progress = progress_event(id, line)) {
            live_output.move_into(events);
            events.push_back(std::move(*progress));
          }
          if (auto kept = keep("agent", line); !kept) return kept;
        }
        partial_text.erase(0, from);
        if ((all || partial_text.size() >= longest_line) && !partial_text.empty()) {
          remember(last_text_lines, partial_text);
          if (auto kept = keep("agent", partial_text); !kept) return kept;
          partial_text.clear();
        }
        return {};
      };
      auto take = [&](std::vector<AgentEvent> decoded) -> Result<void> {
        ToolReport report;
        for (AgentEvent& event : decoded) {
          switch (event.kind) {
            case AgentEvent::Kind::text: {
              std::string text = without_escape_sequences(event.text);
              if (text.empty()) break;
              output_bytes += text.size();
              live_output.add(text, now);
              if (live_output.due(now)) live_output.move_into(events);
              answer += text;
              partial_text += text;
              if (auto kept = keep_text_lines(false); !kept) return kept;
              break;
            }
            case AgentEvent::Kind::tool_call: {
              std::string line = "Tool call: " + event.call.tool_name +
                                 (event.call.args_summary ? " (" + *event.call.args_summary + ")" : "");
              // Plain-text agents report their calls in lines the transcript already holds.
              if (tool_reports) {
                if (auto kept = keep_text_lines(true); !kept) return kept;
                if (auto kept = keep("agent", without_escape_sequences(line)); !kept) return kept;
              }
              report.calls.push_back(std::move(event.call));
              break;
            }
            case AgentEvent::Kind::tool_result:
              report.results.push_back(std::move(event.result));
              break;
            case AgentEvent::Kind::usage:
              reported_usage = used_by_run(event.usage, run->request.session_usage);
              break;
            case AgentEvent::Kind::result:
              final_result = without_escape_sequences(event.text);
              break;
            case AgentEvent::Kind::error: {
              std::string text = without_escape_sequences(event.text);
              if (text.empty()) break;
              reported_error = text;
              warn(text);
              if (auto kept = keep("system", text); !kept) return kept;
              break;
            }
          }
        }
        if (report.calls.empty() && report.results.empty()) return {};
        const std::size_t room = settings_.tool_calls - std::min(kept_calls, settings_.tool_calls);
        auto recorded = record_tool_report(connection, tool_source, std::move(report), room);
        if (!recorded) return failure(recorded.error());
        const std::size_t kept = std::min(room, recorded->size());
        if (kept < recorded->size() && unkept_calls == 0) {
          std::string note = "Tool calls stop being kept here: a run keeps at most " +
                             with_thousands(settings_.tool_calls) + ", and later ones are only counted.";
          if (auto noted = append_transcript_message(connection, id, "system", note, ts); !noted)
            return noted;
        }
        kept_calls += kept;
        unkept_calls += recorded->size() - kept;
        if (!run->project || recorded->empty()) return {};
        WeighedRun weighed{id, run->request.adapter, run->request.owner.task_id, *run->project};
        auto consequence = weigh_tool_calls(connection, weighed, *recorded);
        if (!consequence) return failure(consequence.error());
        if (consequence->stop_reason && !run->rule_stop_reason) {
          run->rule_stop_reason = std::move(consequence->stop_reason);
          run->stop_requested = true;
        }
        return {};
      };

      for (const std::string& note : notes) {
        if (auto kept = append_transcript_message(connection, id, "system", note, ts); !kept) return kept;
      }
      for (Line& line : lines) {
        if (line.output) {
          if (auto taken = take(decoder->decode_line(line.text)); !taken) return taken;
          continue;
        }
        std::string text = without_escape_sequences(line.text);
        if (auto warning = decoder->warning_of(text)) warn(std::move(*warning));
        remember(last_error_lines, text);
        if (auto kept = keep("system", text); !kept) return kept;
      }
      if (at_end) {
        if (auto taken = take(decoder->finish()); !taken) return taken;
        if (auto kept = keep_text_lines(true); !kept) return kept;
        if (unkept_calls > 0) {
          std::string note = with_thousands(unkept_calls) +
                             (unkept_calls == 1 ? " more tool call was" : " more tool calls were") +
                             " made and counted, but not kept.";
          if (auto noted = append_transcript_message(connection, id, "system", note, ts); !noted)
            return noted;
        }
      }
      if (at_end || live_output.due(now)) live_output.move_into(events);
      if (!answer.empty() && run->request.store_output) {
        if (auto kept = run->request.store_output(connection, answer); !kept) return kept;
      }
      if (answer.empty() && !at_end && reported_usage == std::nullopt) return {};
      return update_tokens(connection, events, at_end);
    });
    lines.clear();
  };

  std::vector<std::string> opening;
  if (run->program.note) opening.push_back(*run->program.note);
  auto began = changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<bool> {
    auto moved = transition_run(connection, id, "running", {"queued"}, std::nullopt);
    if (!moved || !*moved) return moved;
    for (const std::string& note : opening) {
      if (auto kept = append_transcript_message(connection, id, "system", note, now_iso8601()); !kept)
        return failure(kept.error());
    }
    events.push_back(live_events::agent_started(id, run->request.adapter, run->request.owner.task_id));
    return true;
  });
  stored_lines += opening.size();
  if (!began || !*began) {
    finish(run,
           {id, false, began.has_value(), began ? "The run was stopped before it started." : began.error()});
    return;
  }

  const std::optional<RemoteAccess>& remote = run->remote;
  platform::SpawnRequest spawn;
  fs::path record_file;
  if (remote) {
    spawn.argv = remote->command(remote_run_command(id, run->folder, run->prompt_file, run->program.argv));
    // A remote run's prompt is already on its host; ssh itself reads nothing.
    spawn.null_standard_input = true;
  } else {
    spawn.argv = {settings_.run_supervisor.string(), "--run-id", id, "--grace-ms",
                  std::to_string(settings_.stop_grace.count())};
    // The supervisor's standard input is its control socket; the agent reads its prompt from the
    // run's prompt file instead.
    if (!run->prompt_file.empty()) spawn.argv.insert(spawn.argv.end(), {"--input", run->prompt_file});
    // What an earlier run of this id recorded names none of this run's processes.
    record_file = process_record_file(settings_.data_folder, id);
    std::error_code error;
    fs::create_directories(record_file.parent_path(), error);
    fs::remove(record_file, error);
    spawn.argv.insert(spawn.argv.end(), {"--record", record_file.string()});
    spawn.argv.push_back("--");
    spawn.argv.insert(spawn.argv.end(), run->program.argv.begin(), run->program.argv.end());
    spawn.standard_input_socket = true;
  }
  spawn.own_process_group = true;
  spawn.working_folder = remote ? settings_.data_folder : fs::path(run->folder);
  auto process = platform::spawn_with_pipes(spawn);
  if (!process) {
    finish(run, {id, false, false, "The agent could not be started: " + process.error()});
    return;
  }
  const pid_t pid = process->pid;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The supervisor's end of the control socket; what it answers is read once it has exited.
  const int supervisor = remote ? -1 : process->standard_input.get();
  std::optional<RunProcess> recorded;
  if (!remote) {
    ::fcntl(supervisor, F_SETFL, ::fcntl(supervisor, F_GETFL) | O_NONBLOCK);
    if (auto start_key = platform::process_start_key(pid)) {
      recorded = RunProcess{id, pid, *start_key};
      (void)changes_.database().with_connection(
          [&](Connection& connection) { return record_run_process(connection, *recorded); });
    }
  }
  // The supervisor leads a group of its own, continued with each request: its agent may have
  // stopped it. Until the supervisor is reaped nothing else can take the group's number.
  auto tell_supervisor = [supervisor, pid](char request) {
    (void)!::send(supervisor, &request, 1, MSG_NOSIGNAL);
    ::kill(-pid, SIGCONT);
  };
  for (int fd : {process->standard_output.get(), process->standard_error.get()})
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  const auto started = Clock::now();
  const auto deadline = started + run->time_limit;
  std::optional<Clock::time_point> kill_at;
  bool timed_out = false;
  bool stopped = false;
  std::string pending[2];
  std::vector<Line> lines;
  std::optional<platform::ExitStatus> exit;
  int open_streams = 2;
  // On a remote host the run's command first prints the process group its adapter leads there;
  // signals go to that group, and the local ssh only carries the channel.
  std::optional<std::string> remote_group;
  bool term_sent = false;
  bool kill_sent = false;
  bool remote_kill_sent = false;
  pollfd watched[4] = {{process->standard_output.get(), POLLIN, 0},
                       {process->standard_error.get(), POLLIN, 0},
                       {pidfd, POLLIN, 0},
                       {run->wake, POLLIN, 0}};

  auto split = [&](int stream, bool at_end) {
    std::string& text = pending[stream];
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
      if (remote && stream == 0 && !remote_group) {
        remote_group = text.substr(from, end - from);
        continue;
      }
      lines.push_back({stream == 0, text.substr(from, end + 1 - from)});
    }
    text.erase(0, from);
    if (text.size() >= longest_line || (at_end && !text.empty())) {
      lines.push_back({stream == 0, std::move(text)});
      text.clear();
    }
  };
  auto drain = [&](int stream) {
    char buffer[64 * 1024];
    for (;;) {
      ssize_t count = ::read(watched[stream].fd, buffer, sizeof buffer);
      if (count > 0) {
        pending[stream].append(buffer, static_cast<std::size_t>(count));
        split(stream, false);
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && errno == EAGAIN) return;
      split(stream, true);  // end of the stream, or an error that ends it
      watched[stream].fd = -1;
      --open_streams;
      return;
    }
  };
  // The leader is looked at before it is reaped: while it is a zombie its group id cannot be
  // taken by another process, so the SIGKILL to the group reaches only what the agent left.
  auto reap = [&] {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid)
      return;
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exit = platform::decode_wait_status(status);
  };

  // SIGTERM first, SIGKILL once the grace has passed; on a remote host to the run's group there,
  // and only then is the channel ended.
  auto signal_run = [&](bool kill) {
    if (!term_sent && (!remote || remote_group)) {
      term_sent = true;
      if (remote)
        remote->signal_group(*remote_group, "TERM", id);
      else
        tell_supervisor('t');
    }
    if (!kill) return;
    run->stop_signal = "SIGKILL";
    if (!remote && !kill_sent) {
      kill_sent = true;
      tell_supervisor('k');
    } else if (remote && !remote_kill_sent) {
      remote_kill_sent = true;
      if (remote_group) remote->signal_group(*remote_group, "KILL", id);
      ::kill(-pid, SIGKILL);
    }
  };
  while (!exit) {
    auto now = Clock::now();
    if (run->stop_requested && !kill_at) {
      stopped = true;
      kill_at = now + settings_.stop_grace;
    }
    if (!kill_at && now >= deadline) {
      timed_out = true;
      kill_at = now + settings_.stop_grace;
    }
    // A group reported after the stop still gets its SIGTERM.
    if (kill_at) signal_run(now >= *kill_at);
    // A supervisor still there past its last chance does not end the tree; the server does.
    if (!remote && kill_at && now >= *kill_at + supervisor_last_chance) break;

    auto next = kill_at ? *kill_at : deadline;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    if (pidfd < 0) wait = std::min<long long>(wait, 50);
    if (auto output_due = live_output.due_at())
      wait =
          std::min<long long>(wait, std::chrono::ceil<std::chrono::milliseconds>(*output_due - now).count());
    wait = std::clamp<long long>(wait, 0, 60'000);
    if (kill_at && now >= *kill_at) wait = 20;  // SIGKILL sent: wait for the exit to show
    int ready = ::poll(watched, 4, static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) break;
    if (watched[3].revents != 0) {
      std::uint64_t count;
      (void)!::read(run->wake, &count, sizeof count);
    }
    for (int stream = 0; stream < 2; ++stream) {
      if (watched[stream].fd >= 0 && watched[stream].revents != 0) drain(stream);
    }
    store_lines(lines, {}, false);
    if (pidfd < 0 || watched[2].revents != 0) reap();
  }
  // What the server's own search found of the run that did not end; none when the supervisor
  // answered for its tree. While the supervisor lives, stopped or not, the tree is still below it.
  std::optional<std::vector<pid_t>> left;
  if (!exit) {
    if (recorded) left = end_leftover_processes({*recorded}, settings_.data_folder);
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exit = platform::decode_wait_status(status);
  }
  // What the agent and its group wrote before they ended; nothing of the group is left to keep
  // the pipes open.
  for (int stream = 0; stream < 2; ++stream) {
    if (watched[stream].fd >= 0) drain(stream);
  }
  for (int stream = 0; stream < 2; ++stream) {
    if (!pending[stream].empty()) split(stream, true);
  }
  SupervisorAnswer answer = remote ? SupervisorAnswer{} : supervisor_answer(supervisor);
  // A supervisor killed itself left the tree to whoever finds it: it is looked for as a start
  // after a crash would, while the run still reads running and its process is on record.
  if (recorded && !answer.ended && !left) left = end_leftover_processes({*recorded}, settings_.data_folder);
  run->survivors = left ? survivors_sentence(named_processes(*left)) : answer.survivors;
  store_lines(lines, run->survivors ? std::vector{*run->survivors} : std::vector<std::string>{}, true);
  if (!remote) {
    std::error_code ignored;
    if (!run->prompt_file.empty()) fs::remove(run->prompt_file, ignored);
    fs::remove(record_file, ignored);
  }
  if (pidfd >= 0) ::close(pidfd);

  // ssh ends with 255 when the connection failed; the group it leaves is stopped now, or once the
  // host is reached again.
  bool lost = remote && !stopped && !timed_out && exit->code == 255;
  if (lost && remote_group && !remote->signal_run_group(*remote_group, "KILL", id))
    remote->remember_lost_group(*remote_group, id);

  RunEnd end{id, false, false, {}};
  if (lost) {
    end.message = "The connection to " + remote->label() + " was lost.";
  } else if (answer.not_started) {
    end.message = "The agent could not be started: " + *answer.not_started;
  } else if (timed_out) {
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(run->time_limit).count();
    end.message = minutes > 0 ? "The run took longer than " +
                                    plural(static_cast<std::size_t>(minutes), "minute") + " and was stopped."
                              : "The run took longer than its time limit and was stopped.";
  } else if (stopped) {
    end.stopped = true;
    end.message = "The run was stopped.";
  } else if (exit->code == 0 && !(tool_reports && reported_error && !final_result)) {
    end.succeeded = true;
  } else {
    // The tool's own words say why; the exit status alone says nothing a user can act on.
    const std::vector<std::string>& last_lines =
        !last_error_lines.empty() ? last_error_lines : last_text_lines;
    std::string said = reported_error.value_or("");
    for (const std::string& line : reported_error ? std::vector<std::string>{} : last_lines)
      said += (said.empty() ? "" : "\n") + line;
    std::string status = exit->code == 0 ? "The agent reported an error." : exit_message(*exit);
    end.message = said.empty() ? status : said + "\n(" + status + ")";
  }
  if (end.succeeded) end.result = final_result;
  end.warnings = std::move(warnings);
  finish(run, std::move(end), tokens);
}

void AgentRunner::finish(const std::shared_ptr<Active>& run, RunEnd end, RunTokens tokens) {
  if (end.stopped && run->request.stop_message) end.message = *run->request.stop_message;
  if (end.stopped && run->rule_stop_reason) end.message = "The run was stopped: " + *run->rule_stop_reason;
  {
    std::lock_guard lock(mutex_);
    if (shutting_down_ && !end.succeeded) {
      end.stopped = false;  // the server ended it, not a person
      end.message = std::string(interrupted_run_message);
    }
  }
  if (run->survivors && !end.succeeded) end.message += " " + *run->survivors;
  if (run->request.prepare_end) run->request.prepare_end(end, tokens);
  // A run whose end is not stored would read running, and its owner with it, until a restart:
  // on the run's own thread the end is stored again until it holds (a full disk frees up), or the
  // server stops and leaves it to the next start's recovery. A run dropped from the queue is
  // ended on its stopper's thread, which tries once rather than hold a request.
  auto store_end = [&](Connection& connection, LiveEvents& events) -> Result<void> {
    auto moved =
        transition_run(connection, end.run_id, end.succeeded ? "completed" : "failed", {"queued", "running"},
                       end.succeeded ? std::nullopt : std::optional(end.message));
    if (!moved) return failure(moved.error());
    if (auto forgotten = forget_run_process(connection, end.run_id); !forgotten) return forgotten;
    if (!end.succeeded) {
      if (auto noted =
              append_transcript_message(connection, end.run_id, "system", end.message, now_iso8601());
          !noted)
        return noted;
    }
    if (run->request.store_end) {
      if (auto kept = run->request.store_end(connection, end, tokens); !kept) return kept;
    }
    if (run->rule_stop_reason && run->project) {
      WeighedRun weighed{end.run_id, run->request.adapter, run->request.owner.task_id, *run->project};
      if (auto kept = record_kill(connection, weighed, *run->rule_stop_reason, run->stop_signal, end.stopped);
          !kept)
        return kept;
    }
    const RunOwner& owner = run->request.owner;
    events.push_back(end.succeeded
                         ? live_events::agent_complete(
                               end.run_id, owner.kind == "mission" ? std::optional(owner.id) : std::nullopt)
                         : live_events::agent_error(end.run_id, end.message));
    return {};
  };
  for (auto pause = std::chrono::milliseconds(50); !changes_.apply(store_end) && run->started;
       pause = std::min(pause * 2, std::chrono::milliseconds(2000))) {
    std::unique_lock lock(mutex_);
    if (stopping_.wait_for(lock, pause, [&] { return shutting_down_; })) break;
  }
  bool had_thread = false;
  const PoolLimits limits = settings_.limits();
  {
    std::unique_lock lock(mutex_);
    had_thread = run->started;
    if (auto found = runs_.find(run->id); found != runs_.end() && found->second == run) runs_.erase(found);
    launch_ready(lock, limits);
  }
  // After the run has left the pool, so what comes next for its owner may start at once.
  if (run->request.on_end) run->request.on_end(end);
  // After its owner has kept what it checks of the change, so the replay holds the verification.
  if (run->request.owner.task_id) {
    auto changed = diff(end.run_id);
    (void)write_task_replay(changes_.database(), settings_.data_folder, end.run_id, end, tokens,
                            changed ? changed->files : std::vector<ChangedFile>{});
  }
  if (run->request.folder.read_only && !run->request.folder.scratch && !run->request.folder.worktree_of_run)
    (void)remove_worktree(end.run_id, false);
  else if (!end.succeeded)
    (void)remove_empty_worktree(end.run_id);
  if (had_thread) {
    std::lock_guard lock(mutex_);
    --threads_;
    threads_ended_.notify_all();
  }
}

RunResult<RunDiff> AgentRunner::diff(std::string_view run_id) {
  auto found = changes_.database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, run_id); });
  if (!found) return std::unexpected(refusal("STORE_FAILED", found.error(), 500));
  if (!*found)
    return std::unexpected(refusal("NOT_FOUND", "There is no run " + std::string(run_id) + ".", 404));
  const RunnerRun& run = **found;
  if (!run.worktree || !run.base_commit || (!run.remote_host_id && !fs::is_directory(*run.worktree)))
    return std::unexpected(refusal("NO_WORKTREE", "The run " + run.id + " has no worktree."));
  auto remote = remote_of(run);
  if (!remote) return std::unexpected(remote.error());
  auto git = worktree_git_of(run, *remote);
  if (!git) return std::unexpected(git.error());
  auto snapshot = git->snapshot(*run.base_commit, "Work of run " + run.id);
  if (!snapshot) return std::unexpected(refusal("GIT_FAILED", snapshot.error().message, 500));
  auto files = changed_files(*git, *run.base_commit, *snapshot);
  if (!files) return std::unexpected(files.error());
  auto patch = git->diff("--binary", *run.base_commit, *snapshot);
  if (!patch) return std::unexpected(refusal("GIT_FAILED", patch.error().message, 500));
  return RunDiff{std::move(*files), std::move(*patch)};
}

RunResult<void> AgentRunner::apply(std::string_view run_id, const fs::path& folder) {
  auto found = changes_.database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, run_id); });
  if (!found) return std::unexpected(refusal("STORE_FAILED", found.error(), 500));
  if (!*found)
    return std::unexpected(refusal("NOT_FOUND", "There is no run " + std::string(run_id) + ".", 404));
  const RunnerRun& run = **found;
  if (!run.worktree || !run.base_commit || (!run.remote_host_id && !fs::is_directory(*run.worktree)))
    return std::unexpected(refusal("NO_WORKTREE", "The run " + run.id + " has no worktree."));
  auto remote = remote_of(run);
  if (!remote) return std::unexpected(remote.error());
  auto worktree = worktree_git_of(run, *remote);
  if (!worktree) return std::unexpected(worktree.error());
  auto snapshot = worktree->snapshot(*run.base_commit, "Work of run " + run.id);
  if (!snapshot) return std::unexpected(refusal("GIT_FAILED", snapshot.error().message, 500));

  GitFolder target = *remote ? GitFolder(folder, (*remote)->git()) : GitFolder(folder);
  auto head = target.head_commit();
  auto shared = target.has_commit(*snapshot);
  if (!head || !*head || !shared || !*shared)
    return std::unexpected(
        refusal("NOT_THE_RUN_REPOSITORY", folder.string() + " is not a work tree of the run's repository."));
  auto merged = target.merge_commits(**head, *snapshot);
  if (!merged) return std::unexpected(refusal("GIT_FAILED", merged.error().message, 500));
  auto join = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
  };
  if (!merged->conflicts.empty())
    return std::unexpected(refusal("MERGE_CONFLICT", "The run's changes conflict with " + folder.string() +
                                                         " in: " + join(merged->conflicts) + "."));

  // The merge's changes against the folder's commit, applied to its files only: they stay
  // uncommitted. Files the user is editing are left alone: that would be a conflict too.
  auto touched = target.diff("--name-only", **head, merged->tree);
  auto edited = target.changed_paths();
  if (!touched || !edited)
    return std::unexpected(refusal("GIT_FAILED", (!touched ? touched.error() : edited.error()).message, 500));
  std::vector<std::string> overlapping;
  std::string_view rest = *touched;
  while (!rest.empty()) {
    std::string_view name = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), name.size() + 1));
    if (!name.empty() && std::ranges::find(*edited, name) != edited->end()) overlapping.emplace_back(name);
  }
  auto patch = target.diff("--binary", **head, merged->tree);
  if (!patch) return std::unexpected(refusal("GIT_FAILED", patch.error().message, 500));
  if (patch->empty()) return {};

  // The patch goes beside the run as a file, on the machine of the folder.
  std::string file;
  if (*remote) {
    file = (*remote)->home() + "/.kestrune/runs/" + run.id + "/apply.patch";
    if (auto written = (*remote)->write_file(file, *patch); !written)
      return std::unexpected(refusal("PATCH_NOT_WRITTEN", written.error(), 502));
  } else {
    fs::path local = settings_.data_folder / "runs" / run.id / "apply.patch";
    std::error_code error;
    fs::create_directories(local.parent_path(), error);
    std::ofstream out(local, std::ios::binary | std::ios::trunc);
    out << *patch;
    out.close();
    if (!out)
      return std::unexpected(refusal("PATCH_NOT_WRITTEN", "Cannot write " + local.string() + ".", 500));
    file = local.string();
  }
  auto remove_patch = [&] {
    if (*remote) {
      (void)(*remote)->run({"rm", "-f", "--", file}, std::chrono::seconds(30));
    } else {
      std::error_code error;
      fs::remove(file, error);
    }
  };
  if (!overlapping.empty()) {
    // An apply cut short after git had applied the change (the server ended before recording it)
    // finds the folder's edits to be that very change: it is applied, once.
    auto held = target.holds_patch(file);
    remove_patch();
    if (held && *held) return {};
    return std::unexpected(
        refusal("MERGE_CONFLICT", "The run's changes conflict with uncommitted changes in " +
                                      folder.string() + ": " + join(overlapping) + "."));
  }
  auto applied = target.apply_patch(file);
  remove_patch();
  if (!applied)
    return std::unexpected(
        refusal("APPLY_FAILED", "The run's changes were not applied: " + applied.error().message));
  return {};
}

Result<void> AgentRunner::remove_worktree(std::string_view run_id, bool branch) {
  auto found = changes_.database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, run_id); });
  if (!found) return failure(found.error());
  if (!*found || !(*found)->worktree || !(*found)->repository) return {};
  // The branch the worktree is on, read before it goes; a run's own name when it is already gone.
  auto branch_in = [&](const GitFolder& worktree) {
    auto current = worktree.current_branch();
    return current && *current ? **current : branch_of(run_id);
  };
  if ((*found)->remote_host_id) {
    auto remote = reach(*(*found)->remote_host_id);
    if (!remote) return failure(remote.error().message);
    GitFolder repository(*(*found)->repository, remote->git());
    std::string worked_on = branch ? branch_in(GitFolder(*(*found)->worktree, remote->git())) : "";
    (void)repository.remove_worktree(*(*found)->worktree);
    auto removed = remote->remove_folder(*(*found)->worktree);
    (void)remote->remove_folder(remote->home() + "/.kestrune/runs/" + std::string(run_id));
    (void)repository.prune_worktrees();
    if (branch) (void)repository.delete_branch(worked_on);
    return removed;
  }
  GitFolder repository(*(*found)->repository);
  std::string worked_on = !branch                                 ? ""
                          : fs::is_directory(*(*found)->worktree) ? branch_in(GitFolder(*(*found)->worktree))
                                                                  : branch_of(run_id);
  auto removed = repository.remove_worktree(*(*found)->worktree);
  std::error_code error;
  fs::remove_all(*(*found)->worktree, error);
  (void)repository.prune_worktrees();
  if (branch) (void)repository.delete_branch(worked_on);
  if (!removed && fs::exists(*(*found)->repository) && fs::exists(*(*found)->worktree))
    return failure(removed.error().message);
  return {};
}

Result<bool> AgentRunner::remove_empty_worktree(std::string_view run_id) {
  auto found = changes_.database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, run_id); });
  if (!found) return failure(found.error());
  if (!*found) return false;
  const RunnerRun& run = **found;
  // Only a checkout made for this run: one an earlier run made is that run's to keep.
  if (!run.worktree || !run.repository || !run.base_commit || run.remote_host_id ||
      fs::path(*run.worktree).filename() != run_id || !fs::is_directory(*run.worktree))
    return false;
  {
    // A run that has just started in it (the owner's next step) keeps it.
    std::lock_guard lock(mutex_);
    if (std::ranges::any_of(runs_, [&](const auto& entry) { return entry.second->folder == *run.worktree; }))
      return false;
  }
  GitFolder worktree(*run.worktree);
  auto head = worktree.head_commit();
  if (!head) return failure(head.error().message);
  if (*head != run.base_commit) return false;
  auto changed = worktree.changed_paths();
  if (!changed) return failure(changed.error().message);
  if (!changed->empty()) return false;
  auto branch = worktree.current_branch();
  if (!branch) return failure(branch.error().message);

  GitFolder repository(*run.repository);
  auto removed = repository.remove_worktree(*run.worktree);
  std::error_code error;
  fs::remove_all(*run.worktree, error);
  (void)repository.prune_worktrees();
  if (!removed && fs::exists(*run.worktree)) return failure(removed.error().message);
  if (*branch && (*branch)->starts_with("kestrune/")) {
    auto held = repository.is_merged_elsewhere(**branch);
    if (held && *held) (void)repository.delete_branch(**branch);
  }
  return true;
}

Result<void> AgentRunner::remove_empty_worktrees_of_failed_runs() {
  auto failed = changes_.database().with_connection(
      [](Connection& connection) { return failed_runs_with_local_worktrees(connection); });
  if (!failed) return failure(failed.error());
  for (const RunnerRun& run : *failed) {
    if (!fs::is_directory(*run.worktree)) continue;
    if (auto removed = remove_empty_worktree(run.id); !removed)
      std::cerr << "kestrune-server: the empty worktree of run " << run.id << " stays: " << removed.error()
                << '\n';
  }
  return {};
}

RunResult<RemoteAccess> AgentRunner::reach(std::string_view host_id) {
  if (!settings_.reach_remote)
    return std::unexpected(
        refusal("REMOTE_RUNS_UNAVAILABLE", "Runs on remote hosts are not available here."));
  return settings_.reach_remote(host_id);
}

RunResult<std::optional<RemoteAccess>> AgentRunner::remote_of(const RunnerRun& run) {
  if (!run.remote_host_id) return std::optional<RemoteAccess>();
  auto reached = reach(*run.remote_host_id);
  if (!reached) return std::unexpected(reached.error());
  return std::optional<RemoteAccess>(std::move(*reached));
}

RunResult<GitFolder> AgentRunner::worktree_git(std::string_view run_id) {
  auto found = changes_.database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, run_id); });
  if (!found) return std::unexpected(refusal("STORE_FAILED", found.error(), 500));
  if (!*found || !(*found)->worktree)
    return std::unexpected(refusal("NO_WORKTREE", "The run " + std::string(run_id) + " has no worktree."));
  auto remote = remote_of(**found);
  if (!remote) return std::unexpected(remote.error());
  return worktree_git_of(**found, *remote);
}

RunResult<void> AgentRunner::add_worktree(std::string_view run_id, const fs::path& repository) {
  GitFolder source(repository);
  auto head = source.head_commit();
  if (!head || !*head)
    return std::unexpected(
        refusal("NOT_A_REPOSITORY", repository.string() + " is not a git repository with a commit."));
  fs::path place = settings_.data_folder / "worktrees" / std::string(run_id);
  std::error_code error;
  fs::remove_all(place, error);
  fs::create_directories(place.parent_path(), error);
  if (auto added = source.add_worktree(place, branch_of(run_id), "HEAD"); !added)
    return std::unexpected(
        refusal("WORKTREE_FAILED", "Cannot make the run's worktree: " + added.error().message, 500));
  auto stored = changes_.database().with_connection([&](Connection& connection) {
    return set_run_worktree(connection, run_id, fs::absolute(repository).string(), place.string(), **head);
  });
  if (!stored) {
    (void)source.remove_worktree(place);
    return std::unexpected(refusal("STORE_FAILED", stored.error(), 500));
  }
  return {};
}

std::optional<std::string> AgentRunner::run_of_worktree_folder(const fs::path& folder) const {
  fs::path normal = folder.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  if (normal.parent_path() != (settings_.data_folder / "worktrees").lexically_normal()) return std::nullopt;
  std::string id = normal.filename().string();
  if (!is_plain_id(id)) return std::nullopt;
  return id;
}

Result<std::optional<std::string>> AgentRunner::why_worktree_cannot_be_restored(
    const RunnerRun& earlier) const {
  if (earlier.remote_host_id || !earlier.repository)
    return std::optional<std::string>("the run " + earlier.id + " worked on another machine");
  if (earlier.status == "queued" || earlier.status == "running")
    return std::optional<std::string>("the run " + earlier.id + " is still under way in its worktree");
  std::error_code error;
  if (fs::is_directory(settings_.data_folder / "worktrees" / earlier.id, error))
    return std::optional<std::string>();
  auto kept = GitFolder(*earlier.repository).has_branch(branch_of(earlier.id));
  if (!kept) return failure(kept.error().message);
  if (!*kept)
    return std::optional<std::string>("the worktree of the run " + earlier.id +
                                      " is gone, and so is its branch " + branch_of(earlier.id));
  return std::optional<std::string>();
}

RunResult<RunWorktree> AgentRunner::restore_worktree(const RunnerRun& earlier) {
  auto restorable = why_worktree_cannot_be_restored(earlier);
  if (!restorable) return std::unexpected(refusal("GIT_FAILED", restorable.error(), 500));
  if (*restorable)
    return std::unexpected(refusal("WORKTREE_GONE", "The session cannot go on here: " + **restorable + "."));
  GitFolder source(*earlier.repository);
  fs::path place = settings_.data_folder / "worktrees" / earlier.id;
  std::error_code error;
  if (!fs::is_directory(place, error)) {
    (void)source.prune_worktrees();
    fs::create_directories(place.parent_path(), error);
    if (auto added = source.add_worktree_of_branch(place, branch_of(earlier.id)); !added)
      return std::unexpected(
          refusal("WORKTREE_FAILED", "Cannot make the run's worktree again: " + added.error().message, 500));
  }
  // The earlier run's base, so what the session did before is this run's work too.
  if (earlier.base_commit) return RunWorktree{*earlier.repository, place.string(), *earlier.base_commit};
  auto linked = source.linked_worktree(place);
  auto head = linked ? linked->head_commit() : std::unexpected(linked.error());
  if (!head || !*head)
    return std::unexpected(refusal("WORKTREE_FAILED", "The run's worktree has no commit.", 500));
  return RunWorktree{*earlier.repository, place.string(), **head};
}

}  // namespace kestrune::sidecar
