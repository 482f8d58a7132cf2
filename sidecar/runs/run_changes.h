// What a run changed, as review shows it and as it is applied: the files its work changed between
// its base and a snapshot of its worktree, and the patch that carries the change to a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/git/git_folder.h"
#include "sidecar/remote/remote_access.h"
#include "sidecar/runs/run_request.h"

namespace kestrune::sidecar {

struct ChangedFile {
  std::string path;
  std::string change_type;  // "added", "deleted", "renamed", "modified"
  std::int64_t lines_added = 0;
  std::int64_t lines_removed = 0;
};

// The changes of one run between its base and a snapshot of its worktree.
RunResult<std::vector<ChangedFile>> changed_files(const GitFolder& git, std::string_view from,
                                                  std::string_view to);

// "a, b, c".
std::string joined_names(const std::vector<std::string>& names);

// The files the merge from `head` to `tree` touches that the user is editing in `target`.
RunResult<std::vector<std::string>> edits_in_the_way(const GitFolder& target, std::string_view head,
                                                     std::string_view tree);

// The patch an apply makes goes beside the run as a file, on the machine of the folder.
RunResult<std::string> write_apply_patch(const std::optional<RemoteAccess>& remote,
                                         const std::filesystem::path& data_folder, std::string_view run_id,
                                         const std::string& patch);
void remove_apply_patch(const std::optional<RemoteAccess>& remote, const std::string& file);

}  // namespace kestrune::sidecar
