/*
 * Tests the two steps that a downloaded update goes through, without a network or a running host:
 * verifying a minisign signature, and replacing an installed folder with the content of an
 * archive. The signature tests use throwaway keys made by the minisign program. The archive tests
 * hand packages straight to replace_application_folder, which takes no signature, and then compare
 * the installed folder and whatever lies beside it with the state before.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/updates/application_folder.h"
#include "host/updates/minisign.h"
#include "test_folder.h"
#include "update_fixtures.h"

namespace kestrune::host {
namespace {

using kestrune::testing::ArchiveEntry;
using kestrune::testing::folder_content;
using kestrune::testing::make_tar_gz;
using kestrune::testing::MinisignKeys;
using kestrune::testing::TestFolder;
using kestrune::testing::with_trusted_comment;
using ::testing::HasSubstr;
using Kind = ArchiveEntry::Kind;

TEST(MinisignSignature, BothAlgorithmsVerifyTheFileAndTheTrustedComment) {
  TestFolder folder;
  const MinisignKeys keys(folder, "release");
  const MinisignKeys other_keys(folder, "other");
  const auto public_key = parse_minisign_public_key(keys.public_key());
  ASSERT_TRUE(public_key) << public_key.error();
  const std::string package = "package bytes\n" + std::string(3000, 'x');

  // The verifier is not told which algorithm was used, so it has to find that out from the
  // signature itself.
  for (const bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    const std::string signature = keys.sign(package, "version:0.2.0\tfile:kestrune.tar.gz", prehashed);
    const auto verified = verify_minisign_signature(*public_key, package, signature);
    ASSERT_TRUE(verified) << verified.error();
    // Success yields the trusted comment, from which a caller can read what was signed.
    EXPECT_EQ(*verified, "version:0.2.0\tfile:kestrune.tar.gz");

    std::string flipped = package;
    flipped[flipped.size() / 2] ^= 0x01;
    // Each row spoils one input and names the message it must cause, so that a wrong key, changed
    // bytes and a changed comment stay distinguishable.
    const struct {
      const char* name;
      std::string message;
      std::string signature;
      const char* refusal;
    } refused[] = {
        {"one flipped byte", flipped, signature, "signature does not verify"},
        {"one byte more", package + "\n", signature, "signature does not verify"},
        {"signed with another key", package, other_keys.sign(package, "version:0.2.0", prehashed),
         "another key"},
        {"edited trusted comment", package, with_trusted_comment(signature, "version:9.9.9"),
         "trusted comment does not verify"},
        {"not a signature file", package, kestrune::testing::base64("untrusted comment: x\n"),
         "not a minisign"},
        {"not Base64", package, "%%%", "not Base64"},
    };
    for (const auto& item : refused) {
      SCOPED_TRACE(item.name);
      const auto answer = verify_minisign_signature(*public_key, item.message, item.signature);
      ASSERT_FALSE(answer);
      EXPECT_THAT(answer.error(), HasSubstr(item.refusal));
    }
  }

  // Three ways for a key to be unusable: text that is not Base64, a key line far too short to hold
  // a key, and no key line at all.
  for (const std::string& bad_key :
       {std::string("%%%"), kestrune::testing::base64("untrusted comment: x\nAAAA\n"),
        kestrune::testing::base64("just one line")}) {
    EXPECT_FALSE(parse_minisign_public_key(bad_key)) << bad_key;
  }
}

// An installed folder beside which packages are unpacked.
struct InstalledFolder {
  // The folder is created first, then filled through root, whose "app/" names lead into the same
  // place.
  InstalledFolder() {
    std::filesystem::create_directories(path);
    root.write("app/kestrune", "version 0.1.5");
    root.write("app/resources/page.html", "old page");
    // A mode unlike the usual 0755, so that a test can tell whether a replacement took over the
    // old folder's mode or just got a default one.
    std::filesystem::permissions(path, std::filesystem::perms(0750));
  }
  // What sits beside the installed folder, the folder itself included.
  std::vector<std::string> beside() const {
    // The iteration order of a directory is unspecified, so a test that expects two names must
    // compare them without regard to order.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root.path()))
      names.push_back(entry.path().filename());
    return names;
  }
  // Has to stay before path, whose initializer reads it. Its destructor also removes whatever an
  // install left beside the application.
  TestFolder root;
  std::filesystem::path path = root.path() / "app";
};

TEST(PackageArchive, FilesFoldersAndLinksInsideThePackageAreInstalled) {
  InstalledFolder installed;
  // The mix is deliberate: names with and without "./", a setuid program, links that climb but
  // stay inside, parents that are never listed, and the folder "share" listed only after its
  // content.
  const auto package = make_tar_gz({
      {"./", Kind::folder, "", 0755},
      {"./kestrune", Kind::file, "version 0.2.0", 04755},
      {"kestrune-server", Kind::file, "server 0.2.0", 0755},
      {"lib/libkestrune.so.1", Kind::file, "library", 0644},
      {"lib/libkestrune.so", Kind::symbolic_link, "libkestrune.so.1"},
      {"bin/kestrune", Kind::symbolic_link, "../kestrune"},
      {"bin/same-library", Kind::hard_link, "lib/libkestrune.so.1"},
      {"share/doc/README", Kind::file, "read me", 0600},
      {"share", Kind::folder, "", 0700},
  });
  const auto installed_result = replace_application_folder(installed.path, package);
  ASSERT_TRUE(installed_result) << installed_result.error();

  // The setuid bit is dropped, so 04755 becomes 755. The unlisted parents lib, bin and share/doc
  // get 755, and "share" still gets its 700 although files were unpacked into it first. The hard
  // link shows up as a plain file with the library's bytes.
  EXPECT_EQ(folder_content(installed.path), (std::map<std::string, std::string>{
                                                {"bin", "folder 755"},
                                                {"bin/kestrune", "link ../kestrune"},
                                                {"bin/same-library", "file 644 library"},
                                                {"kestrune", "file 755 version 0.2.0"},
                                                {"kestrune-server", "file 755 server 0.2.0"},
                                                {"lib", "folder 755"},
                                                {"lib/libkestrune.so", "link libkestrune.so.1"},
                                                {"lib/libkestrune.so.1", "file 644 library"},
                                                {"share", "folder 700"},
                                                {"share/doc", "folder 755"},
                                                {"share/doc/README", "file 600 read me"},
                                            }));
  // The mode comes from the folder that was replaced, not from the package's "./" entry, which
  // says 0755.
  EXPECT_EQ(std::filesystem::status(installed.path).permissions(), std::filesystem::perms(0750));
  // The version it replaced stays beside it until the new one has started.
  EXPECT_THAT(installed.beside(), ::testing::UnorderedElementsAre("app", ".app.previous"));
  EXPECT_EQ(folder_content(previous_application_folder(installed.path)).at("kestrune"),
            "file 644 version 0.1.5");
  // Removing the old version is a separate call, so a replacement alone leaves it available.
  remove_previous_application_folder(installed.path);
  EXPECT_THAT(installed.beside(), ::testing::ElementsAre("app"));
}

TEST(PackageArchive, HostileOrDamagedPackagesAreRefusedAndTheInstalledFolderStaysWhole) {
  // A link's target counts from the folder that holds the link: from "lib", the first ".." reaches
  // the package's top and the second leaves it, so "../../escaped" is refused, whereas
  // "../kestrune" stays inside.
  const struct {
    const char* name;
    std::vector<ArchiveEntry> entries;
    const char* refusal;
  } packages[] = {
      {"a path with ..", {{"kestrune", Kind::file, "new"}, {"../escaped", Kind::file, "x"}}, "\"..\""},
      {".. inside a path", {{"lib/../../escaped", Kind::file, "x"}}, "\"..\""},
      {"an absolute path", {{"/tmp/kestrune-test-escaped", Kind::file, "x"}}, "absolute path"},
      {"a link out of the folder", {{"outside", Kind::symbolic_link, "../.."}}, "leads out"},
      {"a link one level too high", {{"lib/up", Kind::symbolic_link, "../../escaped"}}, "leads out"},
      {"an absolute link", {{"etc", Kind::symbolic_link, "/etc"}}, "leads out"},
      // Read as text "lib/top/.." is "lib", but "lib/top" is the folder itself, so it leads to its parent.
      {"a link that climbs after a link",
       {{"lib/top", Kind::symbolic_link, ".."}, {"lib/parent", Kind::symbolic_link, "top/.."}},
       "leads out"},
      {"a path through a link",
       {{"lib", Kind::symbolic_link, "."}, {"lib/kestrune", Kind::file, "x"}},
       "through a link"},
      {"a hard link to a link",
       {{"lib/up", Kind::symbolic_link, "../kestrune"}, {"up", Kind::hard_link, "lib/up"}},
       "hard link to something other"},
      {"a hard link out of the folder", {{"passwd", Kind::hard_link, "../../etc/passwd"}}, "\"..\""},
      {"a device", {{"null", Kind::character_device}}, "device, pipe or socket"},
      {"a pipe", {{"fifo", Kind::pipe}}, "device, pipe or socket"},
      {"a name twice", {{"kestrune", Kind::file, "a"}, {"kestrune", Kind::file, "b"}}, "twice"},
      // Only a whole application replaces the installed one.
      {"no programs", {{"resources/page.html", Kind::file, "new page"}}, "holds no executable kestrune"},
      {"no server",
       {{"kestrune", Kind::file, "version 0.2.0", 0755}, {"resources/page.html", Kind::file, "new page"}},
       "holds no executable kestrune-server"},
      {"a program that is not executable",
       {{"kestrune", Kind::file, "version 0.2.0", 0644}, {"kestrune-server", Kind::file, "server", 0755}},
       "holds no executable kestrune"},
      {"a program that is a folder",
       {{"kestrune", Kind::file, "version 0.2.0", 0755}, {"kestrune-server", Kind::folder, "", 0755}},
       "holds no executable kestrune-server"},
  };
  for (const auto& package : packages) {
    SCOPED_TRACE(package.name);
    // A fresh folder for each package, so that one refusal cannot influence the next.
    InstalledFolder installed;
    const auto before = folder_content(installed.path);
    const auto answer = replace_application_folder(installed.path, make_tar_gz(package.entries));
    ASSERT_FALSE(answer);
    // Rows such as the absolute path also lack the two programs, so only the message shows that
    // the intended rule refused them.
    EXPECT_THAT(answer.error(), HasSubstr(package.refusal));
    EXPECT_EQ(folder_content(installed.path), before);
    // A refusal may come after some entries have been unpacked, and even then nothing may be left
    // beside the folder, not even a previous version.
    EXPECT_THAT(installed.beside(), ::testing::ElementsAre("app"));
    // The absolute path lies outside the test's own folder, where the comparisons above could not
    // see it.
    EXPECT_FALSE(std::filesystem::exists("/tmp/kestrune-test-escaped"));
  }

  // Both damaged inputs share one folder, because neither may change it.
  InstalledFolder installed;
  const auto before = folder_content(installed.path);
  const std::string whole = make_tar_gz({{"kestrune", Kind::file, std::string(100000, 'k')}});
  // The first input is an archive that breaks off halfway through its compressed stream, the
  // second was never one. No message is compared here, only that both fail and leave the folder as
  // it was.
  for (const std::string& damaged : {whole.substr(0, whole.size() / 2), std::string("not an archive")}) {
    const auto answer = replace_application_folder(installed.path, damaged);
    ASSERT_FALSE(answer);
    EXPECT_EQ(folder_content(installed.path), before);
    EXPECT_THAT(installed.beside(), ::testing::ElementsAre("app"));
  }
}

}  // namespace
}  // namespace kestrune::host
