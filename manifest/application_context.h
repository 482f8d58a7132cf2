// Everything fixed at build time that start-up hands to the window shell, in one record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "manifest/app_config.h"
#include "manifest/asset_table.h"
#include "manifest/capability_table.h"
#include "shell/types.h"

namespace kestrune::manifest {

struct ApplicationContext {
  AppConfig config;
  PackageIdentity package_info;
  std::optional<shell::RgbaImage> default_window_icon;
  CapabilityTable capabilities;
  AssetTable assets;
  std::vector<std::string_view> page_api_scripts;  // injected when the configuration turns the page API on
};

// Runs once on the context-creation thread; a failure is fatal for start-up. The sidecar's port pins
// the loopback page contexts of the capability table.
Result<ApplicationContext> build_application_context(AssetTable assets, std::uint16_t sidecar_port);

}  // namespace kestrune::manifest
