/*
 * Drives the update commands end to end: a page's call goes through a headless shell and the
 * host's handler to a loopback HTTPS service, and the tests look at the answer, the requests the
 * service recorded and the installed folder on disk. A test publishes a feed document and its
 * package, calls check_for_update and then install_update. The install works from the release the
 * last check found, not from the feed as it stands by then, so the order of publishing and calling
 * decides what each test proves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/commands/command_router.h"
#include "host/updates/application_folder.h"
#include "host/updates/updater.h"
#include "shell/headless/headless_shell.h"
#include "support/loopback_https_server.h"
#include "update_fixtures.h"

namespace kestrune::host {
namespace {

using kestrune::testing::ArchiveEntry;
using kestrune::testing::folder_content;
using kestrune::testing::LoopbackHttpServer;
using kestrune::testing::LoopbackHttpsServer;
using kestrune::testing::make_tar_gz;
using kestrune::testing::MinisignKeys;
using kestrune::testing::RecordedRequest;
using kestrune::testing::TestFolder;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* app_origin = "asset://localhost";

// The maker's update service on loopback: answers published per path, 404 for the rest.
class UpdateService {
 public:
  // Publishing a path again replaces its answer, which is how tests move a feed on or withdraw a
  // package between two calls. The lock pairs with the one in reply, which reads the same map.
  void publish(const std::string& path, const std::string& body, int status = 200) {
    std::lock_guard lock(mutex_);
    answers_[path] = LoopbackHttpServer::answer(status, body);
  }
  void publish_release(const std::string& feed_path, const json& release) {
    publish(feed_path, release.dump());
  }
  std::string url(const std::string& path) const { return server_.origin() + path; }
  // Tests rely on the order of this list and on its only growing: they note its size before a call
  // and compare just what came after.
  std::vector<std::string> requested_paths() {
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) paths.push_back(request.target);
    return paths;
  }
  LoopbackHttpsServer& server() { return server_; }

 private:
  // The whole request target is the key, so a path has to match exactly to get anything but the
  // 404.
  std::string reply(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const auto found = answers_.find(request.target);
    return found != answers_.end() ? found->second : LoopbackHttpServer::answer(404, "not here");
  }

  std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  // Declared last so that the mutex and the answers exist before the server can call reply, and
  // outlive it on destruction.
  LoopbackHttpsServer server_{[this](const RecordedRequest& request) { return reply(request); }};
};

// A running headless shell with the host's router, updating the given folder from the service.
class UpdatingHost {
 public:
  UpdatingHost(UpdateService& service, const std::string& public_key, const std::filesystem::path& folder) {
    // 0.1.5 is the running version that feeds are compared with, so 0.1.6 counts as newer and
    // 0.1.5-rc.1 does not. The CA file comes from the loopback server itself, so its certificate
    // can be verified.
    shell_.manage_state(std::make_shared<UpdaterSettings>(
        UpdaterSettings{service.server().origin(), public_key, *manifest::parse_semantic_version("0.1.5"),
                        folder, service.server().ca_file()}));
    shell::Registrations registrations;
    registrations.invoke_handler(invoke_handler).facility(shell::Facility::process);
    // The ASSERT macros return from the function and cannot be used in a constructor, so a failed
    // start is recorded here and the test goes on.
    EXPECT_TRUE(shell_.start(std::move(registrations),
                             *manifest::build_application_context(manifest::embedded_asset_table(), 1)));
  }

  // Waits for the command's result, so the calls of a test run strictly one after another.
  Result<shell::CommandValue> call(const std::string& command, json args) {
    return shell_.invoke_as_page("main", app_origin, command, std::move(args)).get();
  }

  // Public because a test reads the number of requested restarts from it.
  shell::HeadlessShell shell_;
};

// A release whose package is served at a path of its own bytes, so variants of one release can be
// published side by side.
struct PublishedRelease {
  // This is the version the feed announces. The signed version sits in the signature's trusted
  // comment, so a test can make the two disagree by changing this field after signing.
  std::string version;
  std::string package;
  std::string signature;

  // Releases that differ only in their signature share a path, which does no harm because they
  // publish the same bytes there. std::hash need not be stable between runs, but the path is only
  // used within one.
  std::string path() const {
    return "/packages/kestrune-" + version + "-" + std::to_string(std::hash<std::string>{}(package)) +
           ".tar.gz";
  }

  // Publishes the package as a side effect but only returns the feed document, so that a test can
  // edit it before publishing it. Passing nullopt leaves the notes out altogether, which a check
  // answers with a null body.
  json feed(UpdateService& service, const std::optional<std::string>& notes = "Faster floors.") const {
    service.publish(path(), package);
    json document = {{"version", version}, {"pub_date", "2026-12-01T00:00:00Z"}};
    if (notes) document["notes"] = *notes;
    // Indexing creates the "platforms" object and the entry for this platform on the way.
    document["platforms"][std::string(update_platform())] = {{"url", service.url(path())},
                                                             {"signature", signature}};
    return document;
  }
};

// A whole application: the given entries and the server program.
PublishedRelease signed_release(const MinisignKeys& keys, const std::string& version,
                                std::vector<ArchiveEntry> entries,
                                const std::string& platform = std::string(update_platform())) {
  // Added here so that callers list only the main program. A test that needs a package without the
  // server has to build its PublishedRelease by hand.
  entries.push_back({"kestrune-server", ArchiveEntry::Kind::file, "server " + version, 0755});
  const std::string package = make_tar_gz(entries);
  // The platform argument reaches only the signed comment; feed still lists the package under the
  // running platform. That lets a test offer a package signed for another platform.
  return {version, package,
          keys.sign(package, "version:" + version + " platform:" + platform + "\tfile:kestrune.tar.gz")};
}

// Member order matters: the keys are written into keys_folder, and the host is built from the
// service, the public key and the installed folder. The constructor body runs after all of them,
// so the host has already started when the old version is written, but no update command has been
// called yet.
struct UpdateFixture : ::testing::Test {
  UpdateFixture() {
    // The program is written without execute permission, hence the "file 644" that tests expect as
    // long as it is untouched. The resource file exists only in the old version, so it would show
    // up if an install merged the folders instead of replacing them.
    installed.write("app/kestrune", "program 0.1.5");
    installed.write("app/resources/old.txt", "only in 0.1.5");
  }
  // The application sits one level below the temporary folder, so anything an install leaves
  // beside it can be seen and is removed with the test.
  std::filesystem::path app() const { return installed.path() / "app"; }

  TestFolder keys_folder;
  TestFolder installed;
  MinisignKeys keys{keys_folder, "release"};
  UpdateService service;
  UpdatingHost host{service, keys.public_key(), app()};
};

// A missing, null, empty or differently written channel falls back to the stable feed. That feed
// announces the running version, so its answer is null and cannot be mistaken for the preview's.
TEST_F(UpdateFixture, OnlyTheExactWordPreviewPicksThePreviewFeed) {
  const auto preview = signed_release(keys, "0.3.0-preview.1",
                                      {{"kestrune", ArchiveEntry::Kind::file, "program 0.3.0-preview.1"}});
  service.publish_release("/preview/latest.json", preview.feed(service));
  service.publish_release("/stable/latest.json", {{"version", "0.1.5"}});
  const struct {
    json args;
    shell::CommandValue answer;
  } channels[] = {
      {{{"channel", "preview"}}, {{"version", "0.3.0-preview.1"}, {"body", "Faster floors."}}},
      {{{"channel", "Preview"}}, nullptr},
      {{{"channel", "PREVIEW"}}, nullptr},
      {{{"channel", "preview "}}, nullptr},
      {{{"channel", "stable"}}, nullptr},
      {{{"channel", ""}}, nullptr},
      {{{"channel", nullptr}}, nullptr},
      {json::object(), nullptr},
  };
  for (const auto& channel : channels) {
    SCOPED_TRACE(channel.args.dump());
    // Counting first limits the comparison below to this call's requests, and there must be
    // exactly one.
    const auto before = service.requested_paths().size();
    const auto answer = host.call("check_for_update", channel.args);
    ASSERT_TRUE(answer) << answer.error();
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(answer->dump(), channel.answer.dump());
    const auto paths = service.requested_paths();
    // The expected answer doubles as the marker for the feed: null stands for stable.
    const std::string expected = channel.answer.is_null() ? "/stable/latest.json" : "/preview/latest.json";
    EXPECT_THAT(std::vector(paths.begin() + static_cast<long>(before), paths.end()),
                ::testing::ElementsAre(expected));
  }

  // A channel of the wrong type is refused with an error, unlike a null or missing one, and both
  // commands must word it alike.
  for (const char* command : {"check_for_update", "install_update"}) {
    const auto answer = host.call(command, {{"channel", 5}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string("invalid args `channel` for command `") + command +
                                  "`: invalid type: integer `5`, expected a string");
  }
}

// Three outcomes are kept apart: a newer release answers its version and notes, nothing newer
// answers null, and a feed that cannot be used is an error.
TEST_F(UpdateFixture, CheckAnswersOnlyANewerReleaseWithItsNotes) {
  const auto release =
      signed_release(keys, "0.2.0", {{"kestrune", ArchiveEntry::Kind::file, "program 0.2.0"}});
  // The url and signature may also stand at the top level instead of under "platforms". A check
  // downloads no package, so this path need not be published.
  json top_level = {
      {"version", "0.1.6"}, {"url", service.url("/p.tar.gz")}, {"signature", release.signature}};
  // The rows with 0.1.5 and 0.1.4 carry no package and still answer null, while 0.2.0 without one
  // is an error: a missing package matters only once the version is newer.
  const struct {
    const char* name;
    std::string document;
    std::optional<shell::CommandValue> answer;  // none: rejected with the error
    std::string error;
  } feeds[] = {
      {"newer with notes", release.feed(service).dump(),
       shell::CommandValue{{"version", "0.2.0"}, {"body", "Faster floors."}}, ""},
      {"newer without notes", release.feed(service, std::nullopt).dump(),
       shell::CommandValue{{"version", "0.2.0"}, {"body", nullptr}}, ""},
      {"package at the top level", top_level.dump(),
       shell::CommandValue{{"version", "0.1.6"}, {"body", nullptr}}, ""},
      {"the running version", json{{"version", "0.1.5"}}.dump(), shell::CommandValue(nullptr), ""},
      {"an older version", json{{"version", "0.1.4"}, {"notes", "old"}}.dump(), shell::CommandValue(nullptr),
       ""},
      {"a pre-release of the running version", json{{"version", "0.1.5-rc.1"}}.dump(),
       shell::CommandValue(nullptr), ""},
      {"newer without a package for this platform",
       json{{"version", "0.2.0"}, {"platforms", json::object()}}.dump(), std::nullopt,
       "has no package for " + std::string(update_platform())},
      {"not JSON", "<html>", std::nullopt, "Could not fetch a valid release JSON from the remote"},
      {"no version", json{{"notes", "x"}}.dump(), std::nullopt,
       "Could not fetch a valid release JSON from the remote"},
      {"not a version", json{{"version", "v0.2"}}.dump(), std::nullopt,
       "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& feed : feeds) {
    SCOPED_TRACE(feed.name);
    service.publish("/stable/latest.json", feed.document);
    const auto answer = host.call("check_for_update", json::object());
    if (feed.answer) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->dump(), feed.answer->dump());
    } else {
      ASSERT_FALSE(answer);
      EXPECT_THAT(answer.error(), HasSubstr(feed.error));
    }
  }
  // An error status gives the same message as an unreadable document, so the page sees one wording
  // for both.
  service.publish("/stable/latest.json", "gone", 503);
  const auto answer = host.call("check_for_update", json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not fetch a valid release JSON from the remote");
  // None of the checks above may have touched the installed program.
  EXPECT_EQ(folder_content(app()).at("kestrune"), "file 644 program 0.1.5");
}

// The sequence is the point here: check, publish something newer, then install.
TEST_F(UpdateFixture, TheCheckedReleaseIsInstalledEvenWhenTheFeedHasMovedOnAndThePageRestarts) {
  const auto checked =
      signed_release(keys, "0.2.0", {{"kestrune", ArchiveEntry::Kind::file, "program 0.2.0", 0755}});
  service.publish_release("/stable/latest.json", checked.feed(service));
  const auto info = host.call("check_for_update", {{"channel", "stable"}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->dump(), R"({"version":"0.2.0","body":"Faster floors."})");
  // A check alone changes nothing on disk.
  EXPECT_EQ(folder_content(app()).at("kestrune"), "file 644 program 0.1.5");

  // Published after the check: the user accepted 0.2.0, so 0.2.0 is what is installed.
  const auto newest = signed_release(keys, "0.2.1",
                                     {{"kestrune", ArchiveEntry::Kind::file, "program 0.2.1", 0755},
                                      {"resources/new.txt", ArchiveEntry::Kind::file, "only in 0.2.1"}});
  service.publish_release("/stable/latest.json", newest.feed(service));
  const auto answer = host.call("install_update", {{"channel", "stable"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  // Comparing the whole map shows that the folder was replaced, not merged: resources/old.txt is
  // gone, and resources/new.txt from 0.2.1 never arrived.
  EXPECT_EQ(folder_content(app()),
            (std::map<std::string, std::string>{{"kestrune", "file 755 program 0.2.0"},
                                                {"kestrune-server", "file 755 server 0.2.0"}}));
  // Two requests in all, one for each command: the install went straight to the checked package
  // without reading the feed again.
  EXPECT_THAT(service.requested_paths(), ::testing::ElementsAre("/stable/latest.json", checked.path()));
  // The version it replaced is kept beside it until the new one has started.
  EXPECT_EQ(folder_content(previous_application_folder(app())).at("kestrune"), "file 644 program 0.1.5");

  // The headless shell counts the request, so the test can go on and read the number.
  ASSERT_TRUE(host.call("process:restart", json::object()));
  EXPECT_EQ(host.shell_.restarts_requested(), 1);
}

// Covers an install with no check before it, one whose package has been withdrawn since the check,
// and one after a check that found nothing.
TEST_F(UpdateFixture, APulledReleaseOrNoCheckedReleaseFailsTheInstallClearly) {
  const auto answer = host.call("install_update", json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "There is no update to install: no check of this channel found one");

  const auto pulled =
      signed_release(keys, "0.2.0", {{"kestrune", ArchiveEntry::Kind::file, "program 0.2.0", 0755}});
  service.publish_release("/stable/latest.json", pulled.feed(service));
  ASSERT_TRUE(host.call("check_for_update", json::object()));
  // The feed goes back to the running version and the package disappears, but no new check is
  // made, so the host still holds 0.2.0.
  service.publish_release("/stable/latest.json", {{"version", "0.1.5"}});
  service.publish(pulled.path(), "gone", 404);
  // The failure has to come from the download, which shows that the remembered release was tried;
  // reading the feed again would have found nothing to install.
  const auto install = host.call("install_update", json::object());
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "Download request failed with status: 404");
  EXPECT_EQ(folder_content(app()).at("kestrune"), "file 644 program 0.1.5");

  // A check that finds nothing newer leaves nothing to install.
  ASSERT_TRUE(host.call("check_for_update", json::object()));
  // The second check replaced the remembered 0.2.0 with nothing, so this install stops before any
  // download.
  const auto after_nothing = host.call("install_update", json::object());
  ASSERT_FALSE(after_nothing);
  EXPECT_THAT(after_nothing.error(), HasSubstr("There is no update to install"));
}

// Each release below departs from a good one in one respect, so that the expected message can be
// tied to a single rule.
TEST_F(UpdateFixture, NothingButAVerifiedNewerWholeApplicationForThisPlatformIsInstalled) {
  TestFolder other_folder;
  const MinisignKeys other_keys(other_folder, "other");
  const std::vector<ArchiveEntry> program = {{"kestrune", ArchiveEntry::Kind::file, "program 0.2.0", 0755}};
  const auto good = signed_release(keys, "0.2.0", program);
  const std::string comment = "version:0.2.0 platform:" + std::string(update_platform());
  PublishedRelease flipped = good;
  // The size stays the same and only one bit differs. The changed bytes also give this package a
  // path of its own beside the good one.
  flipped.package[flipped.package.size() / 2] ^= 0x01;
  PublishedRelease other_key = good;
  other_key.signature = other_keys.sign(good.package, comment);
  PublishedRelease edited_comment = good;
  // The signature over the package still matches; only the signature that covers the trusted
  // comment can reveal the edit.
  edited_comment.signature = kestrune::testing::with_trusted_comment(good.signature, "version:0.2.1");
  // A genuine older package offered under a newer version number.
  PublishedRelease replayed_older =
      signed_release(keys, "0.1.4", {{"kestrune", ArchiveEntry::Kind::file, "program 0.1.4"}});
  // Changed after signing, so the feed announces 0.2.0 while the signed comment still says 0.1.4.
  // Without comparing the two, an install could go back to an older version.
  replayed_older.version = "0.2.0";
  PublishedRelease unnamed_version = good;
  unnamed_version.signature = keys.sign(good.package, "timestamp:1797381317\tfile:kestrune.tar.gz");
  // Only the signed comment names linux-other, so the check finds the package under this platform
  // and the install has to notice.
  const auto other_platform = signed_release(keys, "0.2.0", program, "linux-other");
  PublishedRelease unnamed_platform = good;
  unnamed_platform.signature = keys.sign(good.package, "version:0.2.0\tfile:kestrune.tar.gz");
  // Built by hand because signed_release would add the server program. The signature is genuine,
  // so the refusal has to come from the content.
  PublishedRelease no_programs{"0.2.0", make_tar_gz({{"resources/new.txt", ArchiveEntry::Kind::file, "x"}}),
                               ""};
  no_programs.signature = keys.sign(no_programs.package, comment);
  // Correctly signed too: a valid signature does not excuse an entry that leaves the folder.
  const auto hostile = signed_release(keys, "0.2.0",
                                      {{"kestrune", ArchiveEntry::Kind::file, "program 0.2.0"},
                                       {"../kestrune-escaped", ArchiveEntry::Kind::file, "x"}});
  // Nothing is published under this path, so the service answers its default 404.
  json missing_package = good.feed(service);
  missing_package["platforms"][std::string(update_platform())]["url"] =
      service.url("/packages/missing.tar.gz");
  json plain_http = good.feed(service);
  // The refusal has to name https, so a mere failure to connect would not do.
  plain_http["platforms"][std::string(update_platform())]["url"] = "http://127.0.0.1:1/kestrune.tar.gz";

  // Building this table calls feed for each release, so the packages are published before the
  // first check.
  const struct {
    const char* name;
    json feed;
    std::string refusal;
  } refused[] = {
      {"one flipped byte", flipped.feed(service), "signature does not verify"},
      {"signed with another key", other_key.feed(service), "another key"},
      {"an edited trusted comment", edited_comment.feed(service), "trusted comment does not verify"},
      {"an older package announced as newer", replayed_older.feed(service),
       "version 0.1.4, not the announced 0.2.0"},
      {"a signature that names no version", unnamed_version.feed(service), "names no version"},
      {"a package for another platform", other_platform.feed(service), "is for linux-other, not for"},
      {"a signature that names no platform", unnamed_platform.feed(service), "names no platform"},
      {"a tree without the programs", no_programs.feed(service), "holds no executable kestrune"},
      {"a package with a path out of its folder", hostile.feed(service), "\"..\""},
      {"a package that is not there", missing_package, "Download request failed with status: 404"},
      {"a package over plain http", plain_http, "https"},
  };
  for (const auto& item : refused) {
    SCOPED_TRACE(item.name);
    service.publish_release("/stable/latest.json", item.feed);
    const auto before = folder_content(app());
    // The check accepts all of these feeds, since it neither downloads nor verifies the package;
    // the refusal belongs to the install.
    ASSERT_TRUE(host.call("check_for_update", json::object()));
    const auto answer = host.call("install_update", json::object());
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error(), HasSubstr(item.refusal));
    EXPECT_EQ(folder_content(app()), before);
    // Only the application folder may remain. A leftover unpacking folder, a kept previous version
    // or an escaped file beside it would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(installed.path()), {}), 1);
  }
}

}  // namespace
}  // namespace kestrune::host
