// Which git calls skip reading the repository's drivers: only those that touch objects and
// references alone. Anything that reads a work tree's files, merges or checks out still has them
// emptied first.
#include "sidecar/git/git_safety.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::sidecar::testing {
namespace {

TEST(GitSafetyTest, OnlyCallsOnObjectsAndReferencesSkipTheDriverListing) {
  struct Case {
    std::vector<std::string> arguments;
    bool may_start_drivers;
  };
  const Case cases[] = {
      {{"rev-parse", "--is-inside-work-tree"}, false},
      {{"for-each-ref", "--format=%(HEAD)%(refname)", "--", "refs/heads/"}, false},
      {{"-c", "user.name=Kestrune", "commit-tree", "abc", "-p", "def", "-m", "work"}, false},
      {{"cat-file", "-e", "abc^{commit}"}, false},
      {{"worktree", "list", "--porcelain"}, false},
      {{"branch", "--quiet", "-D", "--", "kestrune/goal"}, false},
      {{"diff", "--no-color", "--no-ext-diff", "--no-textconv", "-M", "--numstat", "abc", "def", "--"},
       false},
      // The work tree's files go through their clean filter.
      {{"status", "--porcelain=v2"}, true},
      {{"add", "--all"}, true},
      // Writing the index rechecks racily clean entries against their files.
      {{"write-tree"}, true},
      {{"diff", "--cached", "--quiet", "--no-ext-diff", "--no-textconv"}, true},
      {{"diff", "--no-ext-diff", "--no-textconv", "abc", "--"}, true},
      {{"diff", "--no-ext-diff", "--no-textconv", "--", "abc", "def"}, true},
      // Without the two options a diff of commits runs the repository's textconv or diff command.
      {{"diff", "--no-color", "-M", "--numstat", "abc", "def", "--"}, true},
      // Files written out (smudge), merged (merge driver) or read for a patch.
      {{"switch", "--quiet", "--", "main"}, true},
      {{"worktree", "add", "--quiet", "-b", "kestrune/goal", "--", "/tmp/w", "main"}, true},
      {{"read-tree", "-m", "-u", "abc", "def"}, true},
      {{"merge-tree", "--write-tree", "abc", "def"}, true},
      {{"cat-file", "--filters", "abc:notes.txt"}, true},
      {{"-c", "user.name=Kestrune"}, true},
      {{}, true},
  };
  for (const Case& row : cases) {
    std::string shown;
    for (const std::string& argument : row.arguments) shown += argument + " ";
    EXPECT_EQ(may_start_repository_drivers(row.arguments), row.may_start_drivers) << shown;
  }
}

}  // namespace
}  // namespace kestrune::sidecar::testing
