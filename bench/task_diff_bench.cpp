// A task's diff endpoints on a worktree with 2,000 changed files and one changed 50,000-line file:
// the file list and the big file's hunks over HTTP, each against `git diff` of the same worktree in
// the same run. Prints the ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "sidecar/store/database.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// Each name is used twice, to register a benchmark and to look its median up in main, so both uses
// go through one constant.
constexpr const char* list_name = "task_diff_files";
constexpr const char* git_list_name = "git_diff_whole_worktree";
constexpr const char* big_name = "task_diff_of_50000_line_file";
constexpr const char* git_big_name = "git_diff_of_50000_line_file";
// The small files are spread by number / 100, so 2,000 of them fill module0 to module19 with 100
// files each. The lines main prints spell out 2,000 and 50,000 in words of their own and have to
// be changed along with these two.
constexpr int changed_files = 2000;
constexpr int big_file_lines = 50000;

// True only for exit status 0. Commands joined by && stop at the first that fails, so one call
// covers a whole chain.
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Collects what the command writes to standard output. An empty string comes back when the pipe
// cannot be opened as well as when the command prints nothing, and the exit status is not looked
// at.
std::string output_of(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[65536];
  // A read may fill only part of the buffer, so just the bytes counted are appended; a count of 0
  // ends the loop.
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, count);
  ::pclose(pipe);
  return output;
}

// A repository with 2,000 small files and one of 50,000 lines, committed, and a linked worktree of
// it in which every small file is edited and every tenth line of the big one changed; runs refuse a
// worktree the repository does not know.
struct DiffFolders {
  fs::path root;  // the temporary folder holding both
  fs::path repository;
  fs::path worktree;
};

// Any failure returns a DiffFolders with empty paths, which main recognises by the empty root.
DiffFolders generate_worktree() {
  std::string pattern = (fs::temp_directory_path() / "kestrune-diff-bench-XXXXXX").string();
  // mkdtemp creates the folder and writes its real name over the X's in place, so the root is
  // taken from the pattern only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  const fs::path root = pattern;
  const fs::path repository = root / "repository";
  const fs::path worktree = root / "worktree";
  // Both calls write the same file names, and only the contents differ: file 7 returns value * 7
  // in the repository and value * 8 when edited.
  auto write_all = [&](const fs::path& folder_root, bool edited) {
    for (int number = 0; number < changed_files; ++number) {
      fs::path folder = folder_root / ("module" + std::to_string(number / 100));
      fs::create_directories(folder);
      std::ofstream out(folder / ("file" + std::to_string(number) + ".ts"));
      out << "export function f" << number << "(value: number) {\n  return value * "
          << (edited ? number + 1 : number) << ";\n}\n";
    }
    std::ofstream big(folder_root / "big.txt");
    for (int line = 0; line < big_file_lines; ++line)
      big << "line " << line << (edited && line % 10 == 0 ? " changed" : "") << "\n";
  };
  // This has to come first: it creates the folder that git -C enters and the files that the base
  // commit records.
  write_all(repository, false);
  // The name and email are passed on the command line so that the commit works on a machine with
  // no git identity set up. The quotes keep a path with spaces in one piece.
  std::string git =
      "git -C '" + repository.string() + "' -c user.name=Bench -c user.email=bench@example.invalid ";
  if (!shell(git + "init -q -b main && " + git + "add -A && " + git + "commit -qm base && " + git +
             "worktree add -q -b bench-run '" + worktree.string() + "'"))
    return {};
  // The worktree was just checked out at the base commit, and these writes replace its files
  // without committing, so its HEAD still names the base while every small file differs from it.
  write_all(worktree, true);
  return {root, repository, worktree};
}

// The task and its finished run on the linked worktree, written straight into the store.
std::string store_task(const fs::path& data_folder, const DiffFolders& folders, const std::string& base) {
  // Returns the task's id, or an empty string if the database cannot be opened or either insert
  // fails.
  auto database = kestrune::sidecar::Database::open(data_folder / kestrune::sidecar::database_file_name);
  if (!database) return {};
  auto stored =
      (*database)->with_connection([&](kestrune::sidecar::Connection& connection) -> kestrune::Result<void> {
        // The task goes in before the run, because the run's row refers to it by id.
        auto task = connection.prepare(
            "INSERT INTO tasks (id, title, description, status, pipeline_role, assigned_adapter, hitl_tier,"
            " created_at, updated_at) VALUES ('task-bench', 'Bench', '', 'awaiting_review', 'implement', "
            "'claude',"
            " 'notify', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
        if (!task) return kestrune::failure(task.error());
        if (auto done = task->run(); !done) return done;
        auto run = connection.prepare(
            "INSERT INTO agent_runs (id, task_id, owner_kind, owner_id, adapter, pipeline_role, status, "
            "repository,"
            " worktree, base_commit, started_at) VALUES ('run-bench', 'task-bench', 'task', 'task-bench', "
            "'claude',"
            " 'implement', 'completed', ?1, ?2, ?3, '2026-01-01T00:00:00Z')");
        if (!run) return kestrune::failure(run.error());
        // The values are bound in the order of ?1, ?2 and ?3: repository, worktree and base
        // commit.
        return run->bind(folders.repository.string(), folders.worktree.string(), base).run();
      });
  return stored ? "task-bench" : std::string();
}

// Connecting and building the request happen before the loop, so only the exchange of request and
// answer is timed.
void get_over_http(benchmark::State& state, std::uint16_t port, const std::string& target) {
  asio::io_context context;
  tcp::socket socket(context);
  socket.connect({asio::ip::address_v4::loopback(), port});
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::authorization, "Bearer " + std::string(kestrune::bench::internal_token));
  // Kept across iterations, since a read may take in bytes beyond the end of one answer and the
  // next read has to find them.
  boost::beast::flat_buffer buffer;
  for (auto _ : state) {
    http::write(socket, request);
    // A parser handles a single message, so each answer gets a new one. Its body limit is raised
    // to 512 MiB because Beast's default for a response is a few megabytes, and a larger diff
    // would end the read with an error.
    http::response_parser<http::string_body> parser;
    parser.body_limit(512 * 1024 * 1024);
    http::read(socket, buffer, parser);
    if (parser.get().result_int() != 200) {
      state.SkipWithError((target + " did not answer 200: " + parser.get().body().substr(0, 200)).c_str());
      return;
    }
    benchmark::DoNotOptimize(parser.get().body().size());
  }
}

// The time covers starting the shell and git as well as reading the whole diff, none of which is
// kept.
void git_diff(benchmark::State& state, const std::string& command) {
  for (auto _ : state) benchmark::DoNotOptimize(output_of(command).size());
}

}  // namespace

int main(int argc, char** argv) {
  const DiffFolders folders = generate_worktree();
  kestrune::bench::StandIn stand_in;
  if (folders.root.empty() || !stand_in.running()) {
    std::fprintf(stderr, "task_diff_bench: cannot make the worktree or start the stand-in\n");
    return EXIT_FAILURE;
  }
  // The edits are uncommitted, so HEAD of the worktree is the base commit. The newline git prints
  // after it is removed below; left in, it would end the shell command early and cut off the " --
  // big.txt" added later.
  std::string base = output_of("git -C '" + folders.worktree.string() + "' rev-parse HEAD");
  while (!base.empty() && base.back() == '\n') base.pop_back();
  const std::string task = store_task(stand_in.data_folder(), folders, base);
  if (task.empty()) {
    std::fprintf(stderr, "task_diff_bench: cannot store the task\n");
    return EXIT_FAILURE;
  }
  // Given one commit, git diff compares it with the files on disk, so the uncommitted edits are
  // included.
  const std::string git = "git -C '" + folders.worktree.string() + "' diff " + base;
  for (auto* benchmark : {benchmark::RegisterBenchmark(list_name, get_over_http, stand_in.port(),
                                                       "/api/tasks/" + task + "/diff"),
                          benchmark::RegisterBenchmark(git_list_name, git_diff, git),
                          benchmark::RegisterBenchmark(big_name, get_over_http, stand_in.port(),
                                                       "/api/tasks/" + task + "/diff/big.txt"),
                          benchmark::RegisterBenchmark(git_big_name, git_diff, git + " -- big.txt")}) {
    benchmark->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  kestrune::bench::MedianReporter reporter;
  kestrune::bench::run_interleaved(argc, argv, reporter);
  // Done before the medians are checked, so the folder goes whether or not there is a result. With
  // an error code passed, a failed removal does not throw and the figures are still printed.
  std::error_code ignored;
  fs::remove_all(folders.root, ignored);

  auto& medians = reporter.medians;
  // The two git medians are divisors below and must be above zero.
  if (!medians.contains(list_name) || !medians.contains(big_name) || medians[git_list_name] <= 0 ||
      medians[git_big_name] <= 0) {
    std::fprintf(stderr, "task_diff_bench: no medians to compare\n");
    return EXIT_FAILURE;
  }
  // With medians of 30 ms over HTTP and 20 ms for git, this prints 1.50x.
  std::printf("task diff: files of 2,000 changed / git diff of the worktree = %.2fx\n",
              medians[list_name] / medians[git_list_name]);
  std::printf("task diff: hunks of a 50,000-line file / git diff of that file = %.2fx\n",
              medians[big_name] / medians[git_big_name]);
  return EXIT_SUCCESS;
}
