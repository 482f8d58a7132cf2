/*
 * Gathers the configuration, package identity, default icon, capability table, assets and page
 * scripts into one record, stopping at the first step that fails.
 */
#include "manifest/application_context.h"

#include "manifest/capability_sets.h"
#include "manifest/embedded_images.h"
#include "manifest/page_api_scripts.h"

namespace kestrune::manifest {

Result<ApplicationContext> build_application_context(AssetTable assets, std::uint16_t sidecar_port) {
  AppConfig config = make_app_config();
  // The identity is read while config is still whole, because the return below moves config away.
  auto package_info = make_package_identity(config);
  if (!package_info) return failure(package_info.error());
  auto capabilities = build_capability_table(sidecar_port);
  if (!capabilities) return failure(capabilities.error());
  return ApplicationContext{std::move(config),        std::move(*package_info), default_window_icon(),
                            std::move(*capabilities), std::move(assets),        page_api_scripts()};
}

}  // namespace kestrune::manifest
