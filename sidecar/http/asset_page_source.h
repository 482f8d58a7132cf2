// The front end's pages from the asset table compiled into the program: the same table the host
// serves, so there is one copy of the front end.
#pragma once

#include "manifest/asset_table.h"
#include "sidecar/http/page_source.h"

namespace kestrune::sidecar {

class AssetPageSource final : public PageSource {
 public:
  explicit AssetPageSource(manifest::AssetTable table) : table_(table) {}
  std::optional<std::string> read(std::string_view relative_path) const override;
  std::optional<StoredPage> stored(std::string_view relative_path) const override;

 private:
  manifest::AssetTable table_;
};

}  // namespace kestrune::sidecar
