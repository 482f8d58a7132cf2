// The fixed description from which the window shell builds the application, and the package identity.
// Every value is decided at build time; nothing is read from a configuration file at run time.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "manifest/semantic_version.h"

namespace kestrune::manifest {

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";  // an application path served from the asset table
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::string title_bar_style = "visible";
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool drag_drop_enabled = true;
  bool use_https_scheme = false;
  bool zoom_hotkeys_enabled = false;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none: no policy is added to the pages
  bool freeze_prototype = false;
  bool page_api_injection = true;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::vector<std::string> external_binaries;
};

using PluginSettings = std::map<std::string, nlohmann::json>;

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  std::string frontend_dist;
  BundleSettings bundle;
  PluginSettings plugins;
};

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

inline constexpr std::string_view sidecar_program_name = "kestrune-server";
inline constexpr std::string_view deep_link_scheme = "kestrune";
inline constexpr std::string_view stable_feed_path = "/stable/latest.json";

AppConfig make_app_config();

// Fails only when the configured version text is not a semantic version.
Result<PackageIdentity> make_package_identity(const AppConfig& config);

}  // namespace kestrune::manifest
