// The server's own schema, as the ordered list of migrations that builds it.
#pragma once

#include <span>
#include <string_view>

#include "sidecar/store/migrations.h"

namespace kestrune::sidecar {

std::span<const Migration> schema_migrations();

// The rows the migrations seed, which a fresh data folder holds: written again after a reset.
std::string_view built_in_rows();

}  // namespace kestrune::sidecar
