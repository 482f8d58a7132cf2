// A project's tree at depth 10 and a search over a generated project of 20,000 files, each against
// a plain recursive walk (and, for the search, read) of the same files in the same run. Prints the
// ratios; the tree stops at its entry cap, which the plain walk does not have.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "sidecar/files/project_files.h"

namespace {

namespace fs = std::filesystem;

// Generates a project in a temporary folder, times the product's tree and search functions and a
// plain counterpart of each on it, and removes the folder again. main pairs the medians by these
// names: tree with walk, search with walk and read. All four benchmarks only read the files, so
// they can share one folder in whatever order they run.
constexpr const char* tree_name = "project_tree_depth_10";
constexpr const char* walk_name = "plain_recursive_walk";
constexpr const char* search_name = "project_search";
constexpr const char* read_name = "plain_walk_and_read";

// 20 folders of 10 folders of 100 files, a few lines each; one line in 97 files holds the needle.
fs::path generate_project() {
  // mkdtemp replaces the six X in place, so it needs a writable string, which then holds the real
  // path. On failure an empty path is returned, and main checks for that.
  std::string pattern = (fs::temp_directory_path() / "kestrune-files-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  fs::path root = pattern;
  // Runs on across all folders, from 0 to 19,999, so no two files have the same content.
  int number = 0;
  for (int top = 0; top < 20; ++top) {
    for (int middle = 0; middle < 10; ++middle) {
      fs::path folder = root / ("module" + std::to_string(top)) / ("part" + std::to_string(middle));
      fs::create_directories(folder);
      for (int file = 0; file < 100; ++file, ++number) {
        std::ofstream out(folder / ("file" + std::to_string(file) + ".ts"));
        out << "export function f" << number << "(value: number) {\n  return value * " << number << ";\n}\n";
        // Numbers 0, 97, 194 and so on up to 19,982 match, which makes 207 files.
        if (number % 97 == 0) out << "// Needle in file " << number << "\n";
      }
    }
  }
  return root;
}

void project_tree(benchmark::State& state, const fs::path& root) {
  // DoNotOptimize keeps the compiler from dropping a result that nothing else uses.
  for (auto _ : state) benchmark::DoNotOptimize(kestrune::sidecar::file_tree(root, 10));
}

void plain_walk(benchmark::State& state, const fs::path& root) {
  for (auto _ : state) {
    std::size_t entries = 0;
    // The iterator yields folders too: 20 + 200 + 20,000 = 20,220 entries in a pass.
    for (const auto& entry : fs::recursive_directory_iterator(root))
      entries += entry.path().filename().empty() ? 0 : 1;
    benchmark::DoNotOptimize(entries);
  }
}

void project_search(benchmark::State& state, const fs::path& root) {
  // The files hold the word with a capital N, so this query finds them only by ignoring case,
  // while the plain read looks for the exact bytes.
  for (auto _ : state) benchmark::DoNotOptimize(kestrune::sidecar::search_files(root, "needle", 100));
}

void plain_walk_and_read(benchmark::State& state, const fs::path& root) {
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      hits += text.find("Needle") != std::string::npos ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = generate_project();
  if (root.empty()) {
    std::fprintf(stderr, "project_files_bench: cannot make the project folder\n");
    return EXIT_FAILURE;
  }
  for (auto* benchmark : {benchmark::RegisterBenchmark(tree_name, project_tree, root),
                          benchmark::RegisterBenchmark(walk_name, plain_walk, root),
                          benchmark::RegisterBenchmark(search_name, project_search, root),
                          benchmark::RegisterBenchmark(read_name, plain_walk_and_read, root)}) {
    benchmark->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  kestrune::bench::MedianReporter reporter;
  kestrune::bench::run_interleaved(argc, argv, reporter);
  std::error_code ignored;
  // Done before the medians are checked, so both exits below leave no folder behind. The error
  // code overload reports a failure instead of throwing.
  fs::remove_all(root, ignored);

  auto& medians = reporter.medians;
  // For the two divisors one comparison is enough: a missing name reads as 0 through operator[]
  // and is caught by it.
  if (!medians.contains(tree_name) || !medians.contains(search_name) || medians[walk_name] <= 0 ||
      medians[read_name] <= 0) {
    std::fprintf(stderr, "project_files_bench: no medians to compare\n");
    return EXIT_FAILURE;
  }
  std::printf("project files: tree at depth 10 / plain recursive walk = %.2fx\n",
              medians[tree_name] / medians[walk_name]);
  std::printf("project files: search / plain walk and read = %.2fx\n",
              medians[search_name] / medians[read_name]);
  return EXIT_SUCCESS;
}
