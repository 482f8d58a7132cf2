// A small program around the GTK shell for the tests that need a process of their own (no session
// bus, a second start). It writes what the shell reports to standard output, a line each:
//   "tray: created" or "tray: <error>", "ready" after set-up, "loaded <url>",
//   "second-instance <JSON list of arguments>", "deep-link <payload>".
// Environment: KESTRUNE_PROBE_EXIT_WHEN_LOADED=1 ends it after the first finished page load;
// KESTRUNE_PROBE_ASSETS=<folder> serves that folder instead of the built-in page;
// KESTRUNE_PROBE_RESTART_LOG=<file>: a start that finds no such file creates it and restarts the
// application once its page has loaded, a start that finds it ends there; each start appends its
// command line to the file, and "ended" when it ends. A second start with the argument
// --probe-quit ends the first.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/gtk/gtk_shell.h"

namespace {

using namespace kestrune;

void say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

shell::AssetSource probe_assets() {
  if (const char* folder = std::getenv("KESTRUNE_PROBE_ASSETS"))
    return shell::gtk::folder_asset_source(folder);
  return [](std::string_view path) -> std::optional<std::pair<std::string, std::string>> {
    if (path != "/index.html") return std::nullopt;
    return std::pair{std::string("<!doctype html><title>probe</title><p>probe</p>"),
                     std::string("text/html")};
  };
}

void append_line(const char* file, const std::string& line) {
  std::ofstream(file, std::ios::app) << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> command_line(argv, argv + argc);
  shell::GtkShell gtk_shell(probe_assets(), command_line);
  const bool exit_when_loaded = std::getenv("KESTRUNE_PROBE_EXIT_WHEN_LOADED") != nullptr;
  const char* restart_log = std::getenv("KESTRUNE_PROBE_RESTART_LOG");
  const bool restarts = restart_log != nullptr && !std::filesystem::exists(restart_log);
  if (restart_log != nullptr) append_line(restart_log, nlohmann::json(command_line).dump());

  shell::Registrations registrations;
  registrations.facility(shell::Facility::deep_link)
      .single_instance([](shell::WindowShell& app, const std::vector<std::string>& args, const std::string&) {
        say("second-instance " + nlohmann::json(args).dump());
        for (const auto& arg : args) {
          if (arg == "--probe-quit") app.exit_app(0);
        }
      });
  registrations.page_load_handler([=](shell::WindowShell& app, const shell::PageLoad& load) {
    if (load.phase != shell::PageLoad::Phase::finished) return;
    say("loaded " + load.url);
    if (restarts) {
      const auto restarted = app.restart_app();
      say(restarted ? "restarting" : "restart failed: " + restarted.error());
    } else if (exit_when_loaded || restart_log != nullptr) {
      app.exit_app(0);
    }
  });
  registrations.setup_hook([](shell::WindowShell& app) -> Result<void> {
    static const std::vector<std::uint8_t> pixels(16 * 16 * 4, 0xC0);
    shell::TrayOptions tray;
    tray.id = "main";
    tray.icon = shell::RgbaImage{pixels.data(), 16, 16};
    tray.tooltip = "probe";
    tray.menu.items.push_back(shell::MenuItem{.kind = shell::MenuItem::Kind::quit});
    const auto created = app.create_tray(tray, {});
    say(created ? "tray: created" : "tray: " + created.error());
    say("ready");
    return {};
  });
  gtk_shell.listen_event("deep-link://new-url", [](shell::WindowShell&, const std::string& payload) {
    say("deep-link " + payload);
  });

  manifest::ApplicationContext context;
  context.config = manifest::make_app_config();
  context.config.identifier = "com.kestrune.DesktopProbe";
  const auto outcome = gtk_shell.run_app(std::move(registrations), std::move(context));
  if (restart_log != nullptr) append_line(restart_log, "ended");
  if (!outcome) {
    say("failed: " + outcome.error());
    return 1;
  }
  return *outcome;
}
