#include "manifest/application_context.h"

namespace kestrune::manifest {

Result<ApplicationContext> build_application_context() {
  AppConfig config = make_app_config();
  auto package_info = make_package_identity(config);
  if (!package_info) return failure(package_info.error());
  return ApplicationContext{std::move(config), std::move(*package_info)};
}

}  // namespace kestrune::manifest
