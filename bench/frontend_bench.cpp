// The front end's first load: the bytes a first visit fetches (the index page, the entry module and
// what the index page preloads beside it), Brotli-compressed as the asset table holds them, against
// the reference build's whole table; then the time from navigation to the dashboard frame in
// headless chromium against a blank page in the same run, and the time from opening the first text
// file to a ready editor, whose files are fetched only then, and the bytes the dashboard takes over
// the network in its first 5 s (the page scripts print those parts).
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "manifest/asset_table.h"

extern char** environ;

namespace {

// The reference build's whole front end, compressed: 60 files.
constexpr double reference_compressed = 1125835;

// The URL paths the index page has the browser fetch at once: its module script, its module
// preloads and its style sheets.
std::vector<std::string> first_load_paths(const std::string& index) {
  std::vector<std::string> paths{"/index.html"};
  static const std::regex tag(R"(<(script|link)\b[^>]*>)", std::regex::icase);
  static const std::regex source(R"(\b(?:src|href)="(/[^"]+)\")");
  static const std::regex fetched_link(R"(\brel="(modulepreload|stylesheet)\")");
  for (auto it = std::sregex_iterator(index.begin(), index.end(), tag); it != std::sregex_iterator(); ++it) {
    const std::string element = it->str();
    const bool script = (*it)[1].str() == "script";
    if (!script && !std::regex_search(element, fetched_link)) continue;
    std::smatch found;
    if (std::regex_search(element, found, source)) paths.push_back(found[1].str());
  }
  return paths;
}

int run_page_script(const char* name) {
  std::string script = std::string(FRONTEND_DIR) + "/bench/" + name;
  std::string server = SIDECAR_EXECUTABLE;
  std::vector<char*> argv{const_cast<char*>("node"), script.data(), server.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "node", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "frontend_bench: node could not be started\n");
    return EXIT_FAILURE;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return EXIT_FAILURE;
  return WEXITSTATUS(status);
}

}  // namespace

int main() {
  const auto table = kestrune::manifest::embedded_asset_table();
  const auto index = table.asset_get("/index.html");
  if (!index) {
    std::fprintf(stderr, "frontend_bench: the asset table has no index page\n");
    return EXIT_FAILURE;
  }
  double first_load = 0, whole_table = 0;
  for (const auto& entry : table.asset_entries()) whole_table += static_cast<double>(entry.compressed.size());
  for (const std::string& path : first_load_paths(*index)) {
    const kestrune::manifest::AssetEntry* found = nullptr;
    for (const auto& entry : table.asset_entries()) {
      if (entry.path == path) found = &entry;
    }
    if (!found) {
      std::fprintf(stderr, "frontend_bench: the index page names %s, which the table does not hold\n",
                   path.c_str());
      return EXIT_FAILURE;
    }
    first_load += static_cast<double>(found->compressed.size());
    std::printf("first load: %-40s %8zu compressed (%zu bytes)\n", path.c_str(), found->compressed.size(),
                found->size);
  }
  std::printf(
      "first load: %.0f bytes compressed in all; whole table %.0f; reference build %.0f in all; "
      "first load / reference = %.1f%%\n",
      first_load, whole_table, reference_compressed, 100 * first_load / reference_compressed);
  std::fflush(stdout);
  const int first_frame = run_page_script("firstFrame.mjs");
  const int editor_open = run_page_script("editorOpen.mjs");
  const int on_the_wire = run_page_script("firstSecondsOnWire.mjs");
  for (int status : {first_frame, editor_open, on_the_wire}) {
    if (status != EXIT_SUCCESS) return status;
  }
  return EXIT_SUCCESS;
}
