// Everything fixed at build time that start-up hands to the window shell, in one record.
#pragma once

#include "common/result.h"
#include "manifest/app_config.h"

namespace kestrune::manifest {

struct ApplicationContext {
  AppConfig config;
  PackageIdentity package_info;
};

// Runs once on the context-creation thread; a failure is fatal for start-up.
Result<ApplicationContext> build_application_context();

}  // namespace kestrune::manifest
