#include "sidecar/http/asset_page_source.h"

namespace kestrune::sidecar {

std::optional<std::string> AssetPageSource::read(std::string_view relative_path) const {
  return table_.asset_get("/" + std::string(relative_path));
}

}  // namespace kestrune::sidecar
