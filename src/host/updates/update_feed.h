// The update feeds of the two release channels and the release document each of them serves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "manifest/semantic_version.h"

namespace kestrune::host {

inline constexpr std::string_view preview_feed_path = "/preview/latest.json";

// Exactly "preview" picks the preview feed; everything else, no channel included, the stable one.
std::string feed_url(std::string_view origin, const std::optional<std::string>& channel);

// The name of this program's platform among a release's "platforms".
std::string_view update_platform();

struct PackageLocation {
  std::string url;
  std::string signature;  // Base64 text of the package's minisign signature file
};

struct Release {
  std::string version_text;  // as the feed announces it
  manifest::SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<PackageLocation> package;  // for the given platform; none when the release has none
};

inline constexpr std::string_view invalid_release_message =
    "Could not fetch a valid release JSON from the remote";

// Reads a feed document: "version", optional "notes", and the package's "url" and "signature", from
// "platforms" under the platform's name, else from the top level.
Result<Release> parse_release(std::string_view document, std::string_view platform);

}  // namespace kestrune::host
