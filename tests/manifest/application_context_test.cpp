/*
 * Checks that the built application context carries its icon, page scripts and assets, and that
 * its access rules follow the port it was built for. The embedded window icon is compared byte for
 * byte with the picture in the icons folder.
 */
#include "manifest/application_context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "manifest/embedded_images.h"
#include "manifest/page_api_scripts.h"

namespace kestrune::manifest {
namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened yields an empty string,
// which the size checks below then catch.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ApplicationContext, CarriesTheIconTheTableTheAssetsAndTheSevenPageScripts) {
  const auto context = build_application_context(embedded_asset_table(), 4318);
  ASSERT_TRUE(context) << context.error();
  ASSERT_TRUE(context->default_window_icon);
  EXPECT_EQ(context->default_window_icon->width, 16u);
  EXPECT_EQ(context->default_window_icon->height, 16u);
  EXPECT_EQ(context->page_api_scripts, page_api_scripts());
  EXPECT_EQ(context->page_api_scripts.size(), 7u);
  EXPECT_EQ(context->assets.asset_entries().size(), embedded_asset_table().asset_entries().size());
  EXPECT_TRUE(context->assets.asset_get("/index.html"));

  // The loopback contexts name the port the context was built for, and no other.
  const auto& table = context->capabilities;
  EXPECT_TRUE(
      table.resolve_access("window:start_dragging", {"main", "main", false, "http://127.0.0.1:4318/"}));
  EXPECT_TRUE(
      table.resolve_access("window:start_dragging", {"main", "main", false, "http://localhost:4318/goals"}));
  EXPECT_FALSE(
      table.resolve_access("window:start_dragging", {"main", "main", false, "http://127.0.0.1:4319/"}));
  EXPECT_FALSE(
      table.resolve_access("window:start_dragging", {"main", "main", false, "http://localhost:5173/"}));
}

TEST(DefaultWindowIcon, IsTheSixteenPixelLogoFromTheIconsFolder) {
  const auto icon = default_window_icon();
  const std::string stored = read_file(KESTRUNE_ICONS_DIR "/window-icon.rgba");
  ASSERT_EQ(stored.size(), 1024u);
  // 16 x 16 pixels of 4 bytes make 1024. This has to hold before the next line reads that many
  // bytes through a bare pointer.
  ASSERT_EQ(icon.width * icon.height * 4, 1024u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.rgba), 1024), stored);
  // Rows of 16 pixels, 4 bytes each, alpha last: pixel(1, 8) starts at byte (8 * 16 + 1) * 4 =
  // 516.
  const auto pixel = [&](int x, int y) { return icon.rgba + (y * 16 + x) * 4; };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "the corners are transparent";
  // Near-black and opaque just inside the edge.
  EXPECT_EQ(pixel(1, 8)[3], 255);
  EXPECT_LE(pixel(1, 8)[0], 16);
  EXPECT_LE(pixel(1, 8)[2], 20);
  EXPECT_EQ(read_file(KESTRUNE_ICONS_DIR "/tray-icon.rgba").size(), 512u * 512u * 4u);
}

}  // namespace
}  // namespace kestrune::manifest
