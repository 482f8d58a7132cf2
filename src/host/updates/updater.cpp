/*
 * Checks a release feed over https and, when asked, swaps the application folder for the package
 * that feed announced. Updater::build validates the feed URL and the public key. check turns the
 * feed's answer into an AvailableUpdate, or into none. install downloads that package, verifies
 * its signature and compares the signed version and platform with what was announced before any
 * file is replaced. CheckedUpdates sits beside this path and keeps, under a mutex, the last result
 * for each feed URL.
 */
#include "host/updates/updater.h"

#include "host/updates/application_folder.h"
#include "kestrune/build_settings.h"
#include "platform/executable_path.h"

namespace kestrune::host {
namespace {

constexpr std::string_view https_prefix = "https://";
constexpr std::string_view version_field = "version:";
constexpr std::string_view platform_field = "platform:";
// Long downloads are fine; a service that never answers is not.
constexpr long connect_timeout_ms = 15'000;

// A "name:" field of a trusted comment whose fields are separated by blanks or tabs.
std::optional<std::string_view> signed_field(std::string_view comment, std::string_view name) {
  // Each round takes the text up to the next separator, and the first match wins. With
  // "version:1.4.0 platform:x", the name "version:" yields "1.4.0". Doubled separators only
  // produce empty fields, which do not match. The result points into the comment, so the comment
  // must outlive it.
  while (!comment.empty()) {
    const auto end = comment.find_first_of(" \t");
    const auto field = comment.substr(0, end);
    if (field.starts_with(name)) return field.substr(name.size());
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The client follows no redirects, so a 302 arrives here as an ordinary answer and counts as a
// failure.
bool is_success(const platform::HttpAnswer& answer) { return answer.status >= 200 && answer.status < 300; }

}  // namespace

void CheckedUpdates::remember(const std::string& feed_url, std::optional<AvailableUpdate> update) {
  std::lock_guard lock(mutex_);
  if (update) {
    by_feed_.insert_or_assign(feed_url, std::move(*update));
  } else {
    // A check that found nothing also removes the earlier find, so accepted cannot return an offer
    // that the latest check no longer supports.
    by_feed_.erase(feed_url);
  }
}

std::optional<AvailableUpdate> CheckedUpdates::accepted(const std::string& feed_url) const {
  std::lock_guard lock(mutex_);
  const auto found = by_feed_.find(feed_url);
  if (found == by_feed_.end()) return std::nullopt;
  // This is a copy made under the lock, so the caller can use it while another thread replaces or
  // erases the entry.
  return found->second;
}

Result<UpdaterSettings> built_in_updater_settings(const manifest::ApplicationContext& context) {
  const auto updater = context.config.plugins.find("updater");
  // The order matters: the plugin entry must exist before it is searched, and the key must exist
  // before its type is read.
  if (updater == context.config.plugins.end() || !updater->second.contains("pubkey") ||
      !updater->second["pubkey"].is_string()) {
    return failure("the configuration names no update public key");
  }
  auto folder = platform::executable_folder();
  if (!folder) return failure(folder.error());
  return UpdaterSettings{std::string(build_settings::update_origin),
                         updater->second["pubkey"].get<std::string>(), context.package_info.version,
                         std::move(*folder), std::nullopt};
}

// The client lives behind a unique_ptr because it can be neither copied nor moved, while build has
// to move the Updater into its Result.
Updater::Updater(const UpdaterSettings& settings, std::string feed_url, MinisignPublicKey public_key)
    : feed_url_(std::move(feed_url)),
      public_key_(public_key),
      running_version_(settings.running_version),
      application_folder_(settings.application_folder),
      client_(std::make_unique<platform::HttpClient>(
          platform::HttpClientSettings{.connect_timeout_ms = connect_timeout_ms,
                                       .stall_timeout_ms = settings.stall_timeout.count(),
                                       .ca_file = settings.ca_file})) {}

Result<Updater> Updater::build(const UpdaterSettings& settings, std::string feed_url) {
  if (!feed_url.starts_with(https_prefix))
    return failure("the update feed must be an https URL: " + feed_url);
  // The key is parsed before anything is sent, so a bad key fails here and not after a long
  // download.
  auto public_key = parse_minisign_public_key(settings.public_key);
  if (!public_key) return failure(public_key.error());
  return Updater(settings, std::move(feed_url), *public_key);
}

Result<std::optional<AvailableUpdate>> Updater::check() const {
  auto answer = client_->send(
      {.url = feed_url_, .headers = {{"Accept", "application/json"}}, .max_body_bytes = feed_size_limit});
  if (!answer) return failure(answer.error().description);
  if (!is_success(*answer)) return failure(std::string(invalid_release_message));
  auto release = parse_release(answer->body, update_platform());
  if (!release) return failure(release.error());
  // This comes before the package test on purpose: a feed still announcing the running version
  // gives none, even if it lists no package for this platform. With 1.4.0 running, 1.4.0 and 1.3.9
  // both end here, and 1.4.1 goes on.
  if (manifest::compare_precedence(release->version, running_version_) <= 0) return std::nullopt;
  if (!release->package) {
    return failure("the release " + release->version_text + " has no package for " +
                   std::string(update_platform()));
  }
  return AvailableUpdate{release->version_text, release->version, release->notes, *release->package};
}

Result<void> Updater::install(const AvailableUpdate& update) const {
  if (!update.package.url.starts_with(https_prefix)) {
    return failure("the update package must come from an https URL: " + update.package.url);
  }
  auto answer = client_->send({.url = update.package.url, .max_body_bytes = package_size_limit});
  if (!answer) return failure(answer.error().description);
  if (!is_success(*answer))
    return failure("Download request failed with status: " + std::to_string(answer->status));

  // The signature covers the whole downloaded body. The trusted comment is read only after this
  // succeeds, because every later decision depends on its fields.
  auto comment = verify_minisign_signature(public_key_, answer->body, update.package.signature);
  if (!comment) return failure(comment.error());
  // The feed itself is not signed: the version that counts is the one the signature vouches for.
  const auto version_text = signed_field(*comment, version_field);
  if (!version_text) return failure("the update's trusted comment names no version");
  const auto version = manifest::parse_semantic_version(*version_text);
  // An unparsable version fails like a different one. If the feed announced 1.5.0 and the comment
  // says 1.4.0, the install stops here.
  if (!version || manifest::compare_precedence(*version, update.parsed_version) != 0) {
    return failure("the signed package is version " + std::string(*version_text) + ", not the announced " +
                   update.version);
  }
  const auto platform = signed_field(*comment, platform_field);
  if (!platform) return failure("the update's trusted comment names no platform");
  if (*platform != update_platform()) {
    return failure("the signed package is for " + std::string(*platform) + ", not for " +
                   std::string(update_platform()));
  }
  // check made the same comparison with the feed's version; here it is repeated for the signed
  // one, since the update is whatever the caller passes in.
  if (manifest::compare_precedence(*version, running_version_) <= 0) {
    return failure("the signed package's version " + std::string(*version_text) +
                   " is not newer than the running " + running_version_.to_string());
  }
  // The very bytes that were verified are handed on from memory; nothing is downloaded or read
  // again in between.
  return replace_application_folder(application_folder_, answer->body);
}

}  // namespace kestrune::host
