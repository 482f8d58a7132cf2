// A status change as one conditional UPDATE with the statuses it may start from in its WHERE. A
// check read before the write can be overtaken by a concurrent change; the condition cannot.
#pragma once

#include <span>
#include <string_view>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

// Sets `status` (and `updated_at`) of the row `id` of `table`, only while its status is one of
// `from`. True when the row changed. `table` is one of the store's own table names.
Result<bool> change_status_from(Connection& connection, std::string_view table, std::string_view id,
                                std::string_view to, std::span<const std::string_view> from);

}  // namespace kestrune::sidecar
