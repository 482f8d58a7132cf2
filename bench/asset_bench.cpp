// Serving the whole embedded front end (every file once, decompressed into a new buffer, as the host's
// scheme does) and the stand-in's pages of it to a client that accepts Brotli, against a plain copy
// of the same decompressed bytes into new buffers. Prints the throughputs and their ratios, and the
// table's sizes beside those of the reference build.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "manifest/asset_table.h"
#include "sidecar/http/asset_page_source.h"
#include "sidecar/http/static_pages.h"

namespace {

using kestrune::manifest::AssetTable;

constexpr const char* serve_name = "serve_whole_table";
constexpr const char* pages_name = "pages_of_whole_table_to_brotli_client";
constexpr const char* copy_name = "copy_whole_table";
// The reference build's front end: 60 files.
constexpr double reference_total = 4370744;
constexpr double reference_compressed = 1125835;

void serve_whole_table(benchmark::State& state, const AssetTable* table) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& entry : table->asset_entries()) {
      auto served = table->asset_get(entry.path);
      if (!served) {
        state.SkipWithError("an asset did not decompress");
        return;
      }
      bytes += served->size();
      benchmark::DoNotOptimize(served->data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The bytes a client that accepts Brotli is sent for every file, through the stand-in's pages.
void pages_of_whole_table(benchmark::State& state, const AssetTable* table) {
  const kestrune::sidecar::StaticPages pages(std::make_shared<kestrune::sidecar::AssetPageSource>(*table),
                                             std::string(kestrune::bench::internal_token));
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& entry : table->asset_entries()) {
      kestrune::sidecar::HttpRequest request{boost::beast::http::verb::get, entry.path, 11};
      request.set(boost::beast::http::field::accept_encoding, "gzip, deflate, br");
      const auto answer = pages.respond(request, entry.path);
      if (answer.result_int() != 200) {
        state.SkipWithError("a page was not served");
        return;
      }
      bytes += entry.size;
      benchmark::DoNotOptimize(answer.body().data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void copy_whole_table(benchmark::State& state, const std::vector<std::string>* files) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& file : *files) {
      std::string copy(file);
      bytes += copy.size();
      benchmark::DoNotOptimize(copy.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

}  // namespace

int main(int argc, char** argv) {
  const AssetTable table = kestrune::manifest::embedded_asset_table();
  std::vector<std::string> files;
  double total = 0, compressed = 0;
  for (const auto& entry : table.asset_entries()) {
    auto bytes = table.asset_get(entry.path);
    if (!bytes) {
      std::fprintf(stderr, "asset_bench: %s does not decompress\n", std::string(entry.path).c_str());
      return EXIT_FAILURE;
    }
    total += static_cast<double>(bytes->size());
    compressed += static_cast<double>(entry.compressed.size());
    files.push_back(std::move(*bytes));
  }

  for (auto* benchmark : {benchmark::RegisterBenchmark(serve_name, serve_whole_table, &table),
                          benchmark::RegisterBenchmark(pages_name, pages_of_whole_table, &table),
                          benchmark::RegisterBenchmark(copy_name, copy_whole_table, &files)}) {
    benchmark->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly(true);
  }
  kestrune::bench::MedianReporter reporter;
  kestrune::bench::run_interleaved(argc, argv, reporter);
  if (!reporter.medians.contains(serve_name) || !reporter.medians.contains(pages_name) ||
      !reporter.medians.contains(copy_name) || reporter.medians[serve_name] <= 0 ||
      reporter.medians[pages_name] <= 0 || reporter.medians[copy_name] <= 0) {
    std::fprintf(stderr, "asset_bench: no medians to compare\n");
    return EXIT_FAILURE;
  }
  // The medians are times of one pass over the whole table, in milliseconds.
  const double megabytes = total / 1e6;
  const double served_rate = megabytes / (reporter.medians[serve_name] / 1e3);
  const double copied_rate = megabytes / (reporter.medians[copy_name] / 1e3);
  const double pages_rate = megabytes / (reporter.medians[pages_name] / 1e3);
  std::printf(
      "assets: %zu files, %.0f bytes, %.0f compressed (%.1f%%); reference build: %.0f, %.0f (%.1f%%)\n",
      files.size(), total, compressed, 100 * compressed / total, reference_total, reference_compressed,
      100 * reference_compressed / reference_total);
  std::printf("assets: serving the whole table = %.0f MB/s, a plain copy = %.0f MB/s; copy / serve = %.1fx\n",
              served_rate, copied_rate, copied_rate / served_rate);
  std::printf(
      "assets: the stand-in's pages to a Brotli client = %.0f MB/s of content; copy / pages = %.1fx\n",
      pages_rate, copied_rate / pages_rate);
  return EXIT_SUCCESS;
}
