// Request paths against a project folder with links in it: the real path inside, or a refusal;
// nothing beside the project can be reached, also through paths that do not exist yet.
#include "sidecar/files/confined_path.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;

class ConfinedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "src" / "deep");
    write_file(root() / "src" / "a.ts", "a");
    write_file(root() / "notes #1.md", "n");
    fs::create_directories(beside());
    write_file(beside() / "secret.txt", "s");
    fs::create_directory_symlink(beside(), root() / "out");
    fs::create_directory_symlink(root() / "src", root() / "source");
    fs::create_symlink(beside() / "secret.txt", root() / "secret-link");
    fs::create_symlink(root() / "missing", root() / "broken");
    fs::create_directory_symlink(root(), root() / "self");
  }
  fs::path root() const { return folder_.path() / "project"; }
  fs::path beside() const { return folder_.path() / "beside"; }

  TemporaryFolder folder_;
};

TEST_F(ConfinedPathTest, PathsInsideResolveToTheirRealPlace) {
  const fs::path real_root = fs::canonical(root());
  struct Case {
    std::string relative;
    fs::path expected;
  };
  const Case cases[] = {
      {"src/a.ts", real_root / "src" / "a.ts"},
      {"notes #1.md", real_root / "notes #1.md"},
      {"src/deep", real_root / "src" / "deep"},
      // A link that stays inside is followed to where it leads.
      {"source/a.ts", real_root / "src" / "a.ts"},
      // New files and folders: resolved from the deepest part that exists.
      {"src/new/folder/b.ts", real_root / "src" / "new" / "folder" / "b.ts"},
      {"source/new.ts", real_root / "src" / "new.ts"},
      {"fresh.txt", real_root / "fresh.txt"},
  };
  for (const Case& test : cases) {
    auto resolved = confined_path(root(), test.relative);
    ASSERT_TRUE(resolved) << test.relative << ": " << resolved.error();
    EXPECT_EQ(*resolved, test.expected) << test.relative;
  }
}

TEST_F(ConfinedPathTest, PathsThatCouldLeaveTheFolderAreRefused) {
  const std::string cases[] = {
      "",
      "../x",
      "src/../../x",
      "a/../../x",
      "./src/a.ts",
      "src//a.ts",
      "src/",
      "/etc/passwd",
      "C:/Windows",
      "c:x",
      "src\\a.ts",
      std::string("src/a.ts\0.png", 13),
      // Links that lead beside the project, to read, to write into, or to make folders under.
      "out",
      "out/secret.txt",
      "out/new.txt",
      "out/new/folder/x",
      "secret-link",
      "broken",
      "broken/x",
      // The project folder itself is no file inside it.
      "self",
  };
  for (const std::string& relative : cases) {
    auto resolved = confined_path(root(), relative);
    ASSERT_FALSE(resolved) << "accepted \"" << relative << "\" as " << *resolved;
    EXPECT_FALSE(resolved.error().empty()) << relative;
  }
}

TEST_F(ConfinedPathTest, AFileInTheMiddleOrAMissingRootIsRefused) {
  EXPECT_FALSE(confined_path(root(), "src/a.ts/b"));
  EXPECT_FALSE(confined_path(folder_.path() / "nowhere", "a.txt"));
}

}  // namespace
}  // namespace kestrune::sidecar::testing
