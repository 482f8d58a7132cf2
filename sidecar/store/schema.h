// The server's own schema, as the ordered list of migrations that builds it.
#pragma once

#include <span>

#include "sidecar/store/migrations.h"

namespace kestrune::sidecar {

std::span<const Migration> schema_migrations();

}  // namespace kestrune::sidecar
