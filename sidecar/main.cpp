// kestrune-server: the stand-in companion server the desktop host starts on a loopback port.
#include <sys/prctl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/executable_path.h"
#include "sidecar/agents/adapter_detection.h"
#include "sidecar/command_line.h"
#include "sidecar/http/asset_page_source.h"
#include "sidecar/http/server_version.h"
#include "sidecar/server.h"
#include "sidecar/store/data_folder.h"

namespace {

using namespace kestrune::sidecar;

constexpr int usage_exit_code = 2;

void print_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// The host ends us when it quits; a host that is killed or crashes cannot, so the system tells us
// (SIGTERM) when the thread that started us ends. A parent that ended before the signal was set has
// left us to another process already.
void end_with_parent() {
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::raise(SIGTERM);
}

int run(const CommandLine& command_line) {
  auto data_folder = resolve_data_folder(std::getenv("KESTRUNE_DATA_DIR"), std::getenv("HOME"));
  if (!data_folder) {
    print_line(stderr, "kestrune-server: " + data_folder.error());
    return EXIT_FAILURE;
  }
  auto sign_in = resolve_sign_in_settings(std::getenv("KESTRUNE_SIGN_IN_ORIGIN"),
                                          std::getenv("KESTRUNE_SIGN_IN_CA_FILE"));
  if (!sign_in) {
    print_line(stderr, "kestrune-server: " + sign_in.error());
    return EXIT_FAILURE;
  }
  auto browser_access_port = resolve_browser_access_port(std::getenv("KESTRUNE_BROWSER_ACCESS_PORT"));
  if (!browser_access_port) {
    print_line(stderr, "kestrune-server: " + browser_access_port.error());
    return EXIT_FAILURE;
  }
  auto github = resolve_github_settings(std::getenv("KESTRUNE_GITHUB_API_ORIGIN"),
                                        std::getenv("KESTRUNE_GITHUB_WEB_ORIGIN"));
  if (!github) {
    print_line(stderr, "kestrune-server: " + github.error());
    return EXIT_FAILURE;
  }
  ServerOptions options;
  options.port = command_line.port;
  options.browser_access_port = *browser_access_port;
  options.internal_token = command_line.internal_token;
  options.data_folder = *data_folder;
  options.pages = std::make_shared<AssetPageSource>(kestrune::manifest::embedded_asset_table());
  options.request_log = [](std::string_view line) { print_line(stdout, line); };
  options.sign_in = std::move(*sign_in);
  options.github = std::move(*github);
  // The demo agent is built beside this program; it runs in place of a CLI that is not installed,
  // and in place of every CLI where only it may run (the test harnesses ask for that).
  if (auto folder = kestrune::platform::executable_folder()) {
    options.runner.demo_agent = *folder / "kestrune-demo-agent";
    options.runner.run_supervisor = *folder / "kestrune-run-supervisor";
  }
  const char* demo_only = std::getenv("KESTRUNE_DEMO_AGENT_ONLY");
  options.runner.demo_agent_only = demo_only != nullptr && std::string_view(demo_only) == "1";
  options.runner.search_path = search_path();

  auto server = Server::open(std::move(options));
  if (!server) {
    print_line(stderr, "kestrune-server: " + server.error());
    return EXIT_FAILURE;
  }
  // Registered before the server answers anything, so a SIGTERM from then on stops it cleanly.
  boost::asio::io_context signal_context;
  boost::asio::signal_set stop_signals(signal_context, SIGTERM, SIGINT);
  stop_signals.async_wait([](const boost::system::error_code&, int) {});

  if (auto started = (*server)->start(); !started) {
    print_line(stderr, "kestrune-server: " + started.error());
    return EXIT_FAILURE;
  }
  print_line(stdout, "kestrune-server " + std::string(server_version()) +
                         " listening on http://127.0.0.1:" + std::to_string((*server)->port()));
  signal_context.run();
  (*server)->stop();
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: the token must not stay readable in our command line.
  const std::vector<std::string> argument_texts = take_arguments_hiding_token(argc, argv);
  end_with_parent();
  // The host may close our output pipes; a write then fails instead of ending the process.
  // Standard input is never read, so its end-of-file (the host closes it after start) changes nothing.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string_view> arguments(argument_texts.begin(), argument_texts.end());
  auto command_line = parse_command_line(arguments);
  if (!command_line) {
    print_line(stderr, "kestrune-server: " + command_line.error());
    print_line(stderr, usage_text);
    return usage_exit_code;
  }
  try {
    return run(*command_line);
  } catch (const std::exception& error) {
    print_line(stderr, std::string("kestrune-server: ") + error.what());
    return EXIT_FAILURE;
  }
}
