/*
 * Builds the application's configuration from fixed values and build constants, and derives the
 * package identity from a finished configuration. The identity takes its name and version from
 * there, so both are set in one place. Building the configuration reports no errors; the identity
 * fails if the version does not parse.
 */
#include "manifest/app_config.h"

#include "kestrune/build_settings.h"

namespace kestrune::manifest {

AppConfig make_app_config() {
  AppConfig config;
  config.product_name = "Kestrune";
  config.version = "0.1.5";
  config.identifier = "com.kestrune.desktop";

  WindowSettings main_window;
  main_window.label = "main";
  main_window.url = "index.html";
  main_window.title = "";
  main_window.width = 1440;
  main_window.height = 820;
  main_window.min_width = 960;
  main_window.min_height = 600;
  main_window.title_bar_style = "overlay";
  config.windows.push_back(std::move(main_window));

  config.frontend_dist = "frontend";
  config.bundle.icons = {"icons/icon.png", "icons/icon.icns", "icons/icon.ico"};
  config.bundle.external_binaries = {"binaries/" + std::string(sidecar_program_name)};

  // The empty array is spelled out because bare braces would give a JSON null.
  config.plugins["deep-link"] = {{"desktop", {{"schemes", {std::string(deep_link_scheme)}}}},
                                 {"mobile", nlohmann::json::array()}};
  config.plugins["shell"] = {{"open", "^https?://"}};
  config.plugins["updater"] = {
      {"endpoints", {std::string(build_settings::update_origin) + std::string(stable_feed_path)}},
      {"pubkey", std::string(build_settings::update_public_key)}};
  return config;
}

Result<PackageIdentity> make_package_identity(const AppConfig& config) {
  auto version = parse_semantic_version(config.version);
  // A version such as "0.1.5" parses; on failure the parser's message is passed on with this
  // prefix.
  if (!version) return failure("invalid package version: " + version.error());
  return PackageIdentity{config.product_name, std::move(*version), "", "", "kestrune-desktop"};
}

}  // namespace kestrune::manifest
