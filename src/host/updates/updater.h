// The host's updater: checks one release feed, then downloads, verifies and installs its package.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "host/updates/minisign.h"
#include "host/updates/update_feed.h"
#include "manifest/application_context.h"
#include "manifest/semantic_version.h"
#include "platform/http_client.h"

namespace kestrune::host {

struct AvailableUpdate;

// What the last check of each feed found: the install takes that very release, never a later one
// the feed announces meanwhile.
class CheckedUpdates {
 public:
  void remember(const std::string& feed_url, std::optional<AvailableUpdate> update);
  std::optional<AvailableUpdate> accepted(const std::string& feed_url) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, AvailableUpdate> by_feed_;
};

// Registered with the shell at start-up; tests register their own key, feed and folder.
struct UpdaterSettings {
  std::string feed_origin;  // the update service, https
  std::string public_key;   // Base64 text of the minisign public-key file packages are signed with
  manifest::SemanticVersion running_version;
  std::filesystem::path application_folder;  // the installed folder an update replaces
  std::optional<std::string> ca_file;        // certificate authorities to trust instead of the system's
  // A feed or package transfer that moves no byte for this long fails.
  std::chrono::milliseconds stall_timeout{platform::default_stall_timeout_ms};
  std::shared_ptr<CheckedUpdates> checked = std::make_shared<CheckedUpdates>();
};

// Feeds and packages are held in memory whole; anything larger is refused.
inline constexpr std::size_t feed_size_limit = 32 * 1024 * 1024;
inline constexpr std::size_t package_size_limit = 512 * 1024 * 1024;

// The build's update service and key, the package version and the folder of the running program.
Result<UpdaterSettings> built_in_updater_settings(const manifest::ApplicationContext& context);

struct AvailableUpdate {
  std::string version;  // as the feed announces it
  manifest::SemanticVersion parsed_version;
  std::optional<std::string> notes;
  PackageLocation package;
};

class Updater {
 public:
  // Refuses a feed that is not https and a public key that is not a minisign Ed25519 key.
  static Result<Updater> build(const UpdaterSettings& settings, std::string feed_url);

  // An update when the feed announces a version newer than the running one; none otherwise.
  Result<std::optional<AvailableUpdate>> check() const;

  // Downloads the package into memory, verifies its signature and installs it. The trusted comment
  // must name the announced version and this platform ("version:<semver> platform:<name>"), and the
  // version must be newer than the running one: so neither an unsigned byte, nor an older signed
  // package, nor one built for another platform is ever installed.
  Result<void> install(const AvailableUpdate& update) const;

  const std::string& feed_url() const { return feed_url_; }

 private:
  Updater(const UpdaterSettings& settings, std::string feed_url, MinisignPublicKey public_key);

  std::string feed_url_;
  MinisignPublicKey public_key_;
  manifest::SemanticVersion running_version_;
  std::filesystem::path application_folder_;
  std::unique_ptr<platform::HttpClient> client_;
};

}  // namespace kestrune::host
