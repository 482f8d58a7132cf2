/*
 * Checks how version texts are parsed and ordered, and then that the application context built
 * from the embedded assets carries the expected window, plugin and package values. The version is
 * where the two meet: the package identity can be made only from a configuration whose version
 * text parses.
 */
#include <gtest/gtest.h>

#include "kestrune/build_settings.h"
#include "manifest/application_context.h"

namespace kestrune::manifest {
namespace {

TEST(SemanticVersion, ParsesValidAndRejectsInvalidTexts) {
  // The first hyphen begins the pre-release and the plus sign begins the build part; the dots
  // inside both belong to them.
  const auto parsed = parse_semantic_version("1.20.3-preview.4+build.7");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->major, 1u);
  EXPECT_EQ(parsed->minor, 20u);
  EXPECT_EQ(parsed->patch, 3u);
  EXPECT_EQ(parsed->pre_release, "preview.4");
  EXPECT_EQ(parsed->build, "build.7");
  EXPECT_EQ(parsed->to_string(), "1.20.3-preview.4+build.7");

  // Besides missing or extra numbers, the list holds leading zeros (01.2.3 and the pre-release
  // 01), empty identifiers after a hyphen, dot or plus sign, a "v" prefix, and a major number too
  // large for 64 bits.
  for (const char* invalid : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3+",
                              "v1.2.3", "1.2.3-01", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(invalid)) << invalid;
  }
}

// The order rests on four rules: numbers compare as numbers (beta.2 before beta.11), a number
// sorts before a word (alpha.1 before alpha.beta), a longer identifier list sorts after its own
// beginning, and a release sorts after its pre-releases.
TEST(SemanticVersion, OrdersByPrecedence) {
  // Each version sorts strictly before the next one.
  const char* ascending[] = {"0.1.5-alpha",  "0.1.5-alpha.1", "0.1.5-alpha.beta",
                             "0.1.5-beta.2", "0.1.5-beta.11", "0.1.5-rc.1",
                             "0.1.5",        "0.1.6",         "0.2.0",
                             "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto lower = parse_semantic_version(ascending[i]);
    const auto higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher);
    EXPECT_EQ(compare_precedence(*lower, *higher), std::strong_ordering::less) << ascending[i];
    // Asked the other way round too, so a comparison that answers "less" for everything would
    // fail.
    EXPECT_EQ(compare_precedence(*higher, *lower), std::strong_ordering::greater) << ascending[i];
  }
  // Build parts take no part in precedence, so two versions that differ only there are equal.
  EXPECT_EQ(compare_precedence(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b")),
            std::strong_ordering::equal);
}

TEST(ApplicationContext, HoldsTheConfiguredWindowIdentityAndPlugins) {
  const auto context = build_application_context(embedded_asset_table(), 4000);
  ASSERT_TRUE(context);
  const AppConfig& config = context->config;
  EXPECT_EQ(config.product_name, "Kestrune");
  EXPECT_EQ(config.identifier, "com.kestrune.desktop");
  // Must hold before front is called, which needs a window to be there.
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowSettings& main_window = config.windows.front();
  EXPECT_EQ(main_window.label, "main");
  EXPECT_EQ(main_window.url, "index.html");
  EXPECT_EQ(main_window.title, "");
  EXPECT_EQ(main_window.width, 1440);
  EXPECT_EQ(main_window.height, 820);
  EXPECT_EQ(main_window.min_width, 960);
  EXPECT_EQ(main_window.min_height, 600);
  // No upper width is configured, which is kept as an absent value and not as 0.
  EXPECT_FALSE(main_window.max_width);
  EXPECT_TRUE(main_window.create && main_window.visible && main_window.decorations && main_window.resizable);
  EXPECT_FALSE(main_window.always_on_top || main_window.fullscreen || main_window.skip_taskbar ||
               main_window.use_https_scheme);
  EXPECT_FALSE(config.security.content_security_policy);
  EXPECT_TRUE(config.security.page_api_injection);

  EXPECT_EQ(config.bundle.external_binaries, std::vector<std::string>{"binaries/kestrune-server"});
  EXPECT_EQ(config.plugins.at("deep-link")["desktop"]["schemes"], nlohmann::json::array({"kestrune"}));
  EXPECT_EQ(config.plugins.at("shell")["open"], "^https?://");
  const auto& updater = config.plugins.at("updater");
  // The origin comes from the build settings, so the check holds for a build with another origin;
  // only the path is fixed.
  EXPECT_EQ(updater["endpoints"][0], std::string(build_settings::update_origin) + "/stable/latest.json");
  // Only the length of the key is checked, so a cut or padded key is noticed but a different one
  // of equal length is not.
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);

  EXPECT_EQ(context->package_info.name, "Kestrune");
  EXPECT_EQ(context->package_info.version.to_string(), "0.1.5");
  EXPECT_EQ(context->package_info.package_name, "kestrune-desktop");
}

TEST(ApplicationContext, VersionThatIsNotSemanticFailsThePackageIdentity) {
  // Starting from the real configuration and changing one field ties the failure to the version,
  // which has two numbers instead of three.
  AppConfig config = make_app_config();
  config.version = "0.1";
  const auto identity = make_package_identity(config);
  ASSERT_FALSE(identity);
  // The error has to quote the rejected text, so that the reader can find it in the configuration.
  EXPECT_NE(identity.error().find("0.1"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::manifest
