/*
 * Builds the address of an update feed and turns the JSON document it serves into a Release.
 * parse_release checks the members one after another, picks the object that describes the package
 * and lets package_in read it. A missing or wrongly typed member that is required gives the same
 * fixed message, whichever it was.
 */
#include "host/updates/update_feed.h"

#include <nlohmann/json.hpp>

#include "common/untrusted_json.h"
#include "manifest/app_config.h"

namespace kestrune::host {
namespace {

using nlohmann::json;

// Both members must be texts where a package is named at all.
Result<std::optional<PackageLocation>> package_in(const json& holder) {
  const auto url = holder.find("url");
  const auto signature = holder.find("signature");
  // Naming neither member is valid and means no package; naming just one makes the document
  // invalid.
  if (url == holder.end() && signature == holder.end()) return std::nullopt;
  if (url == holder.end() || signature == holder.end() || !url->is_string() || !signature->is_string()) {
    return failure(std::string(invalid_release_message));
  }
  return PackageLocation{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

std::string feed_url(std::string_view origin, const std::optional<std::string>& channel) {
  const bool preview = channel && *channel == "preview";
  return std::string(origin) + std::string(preview ? preview_feed_path : manifest::stable_feed_path);
}

// parse_release compares this name exactly with the keys under "platforms".
std::string_view update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no update platform name for this processor"
#endif
}

Result<Release> parse_release(std::string_view document, std::string_view platform) {
  const json feed = parse_untrusted_json(document);
  if (!feed.is_object()) return failure(std::string(invalid_release_message));
  const auto version = feed.find("version");
  if (version == feed.end() || !version->is_string()) return failure(std::string(invalid_release_message));
  auto parsed = manifest::parse_semantic_version(version->get<std::string>());
  if (!parsed) return failure(std::string(invalid_release_message));

  Release release{version->get<std::string>(), std::move(*parsed), std::nullopt, std::nullopt};
  // A null "notes" counts as absent, while a null "platforms" below is refused.
  if (const auto notes = feed.find("notes"); notes != feed.end() && !notes->is_null()) {
    if (!notes->is_string()) return failure(std::string(invalid_release_message));
    release.notes = notes->get<std::string>();
  }

  const auto platforms = feed.find("platforms");
  // Points into the feed, which lives until the return. If "platforms" lists just "linux-aarch64"
  // and "linux-x86_64" is asked for, it stays on the top level.
  const json* holder = &feed;
  if (platforms != feed.end()) {
    if (!platforms->is_object()) return failure(std::string(invalid_release_message));
    if (const auto entry = platforms->find(platform); entry != platforms->end()) {
      if (!entry->is_object()) return failure(std::string(invalid_release_message));
      // From here the top level is out of play: a platform entry with neither member gives a
      // release without a package, even if the top level names one.
      holder = &*entry;
    }
  }
  auto package = package_in(*holder);
  if (!package) return failure(package.error());
  release.package = std::move(*package);
  return release;
}

}  // namespace kestrune::host
