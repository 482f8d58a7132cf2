// An asset table over files made in a test, laid out by the same builder the generator uses.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "manifest/generator/asset_table_builder.h"

namespace kestrune::manifest::testing {

// Keeps the builder's result together with the lists an AssetTable is made from, so tests can read
// the one and alter the other.
class TestAssetTable {
 public:
  explicit TestAssetTable(std::vector<generator::SourceFile> files) {
    auto built = generator::build_asset_table(std::move(files));
    // A constructor cannot use ASSERT, so a failed build is recorded as a test failure and the
    // table stays empty.
    EXPECT_TRUE(built) << (built ? "" : built.error());
    if (built) built_ = std::move(*built);
    for (const auto& file : built_.files)
      entries_.push_back({file.path, file.compressed, file.size, file.gzip, file.etag});
    for (const auto& hash : built_.script_hashes) scripts_.push_back({hash.kind, hash.source});
    for (const auto& page : built_.html_hashes) {
      auto& list = html_lists_.emplace_back();
      for (const auto& hash : page.hashes) list.push_back({hash.kind, hash.source});
    }
    // Runs once all hash lists are filled; list i belongs to page i, so both loops must follow the
    // order of html_hashes.
    for (std::size_t i = 0; i < built_.html_hashes.size(); ++i) {
      html_.push_back({built_.html_hashes[i].path, html_lists_[i]});
    }
  }
  TestAssetTable(const TestAssetTable&) = delete;
  TestAssetTable& operator=(const TestAssetTable&) = delete;

  // Makes a new table on each call, so a change made through entries() shows in the tables made
  // after it.
  AssetTable table() const {
    return AssetTable(entries_, PathIndex{built_.index.key, built_.index.displacements, built_.index.slots},
                      scripts_, html_);
  }
  const generator::BuiltAssetTable& built() const { return built_; }
  // The entries, for tests that damage one.
  std::vector<AssetEntry>& entries() { return entries_; }

 private:
  generator::BuiltAssetTable built_;
  std::vector<AssetEntry> entries_;
  std::vector<CspHash> scripts_;
  std::vector<std::vector<CspHash>> html_lists_;
  std::vector<HtmlHashes> html_;
};

}  // namespace kestrune::manifest::testing
