/*
 * Looks pages up in the asset table, whose paths start with a slash: "index.html" is asked for as
 * "/index.html", and an unknown path gives no stored page.
 */
#include "sidecar/http/asset_page_source.h"

namespace kestrune::sidecar {

std::optional<std::string> AssetPageSource::read(std::string_view relative_path) const {
  return table_.asset_get("/" + std::string(relative_path));
}

std::optional<StoredPage> AssetPageSource::stored(std::string_view relative_path) const {
  const manifest::AssetEntry* entry = table_.asset_entry("/" + std::string(relative_path));
  if (entry == nullptr) return std::nullopt;
  return StoredPage{entry->compressed, entry->gzip, entry->etag};
}

}  // namespace kestrune::sidecar
