// A project's agent context files (CLAUDE.md, GEMINI.md, AGENTS.md and custom agents' own): found at
// the project's top level, written only there, and given the unified instructions in managed mode.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/files/project_files.h"

namespace kestrune::sidecar {

struct ContextFileName {
  std::string name;
  std::string source;  // the id of the agent that reads it
};

// The built-in agents' files, then each custom agent's `contextFile` that is a bare name and not
// named before. `custom` holds (agent id, contextFile) pairs.
std::vector<ContextFileName> context_file_names(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& custom);

// Why `name` is not one bare file name, or null when it is: no "/", "\", NUL, "." or "..", at
// most 255 bytes, not empty.
std::optional<std::string> bare_file_name_refusal(std::string_view name);

// The InstructionFile records of the names that exist at the top of `folder` as plain files
// (links are not followed), in the order given.
nlohmann::json existing_context_files(const std::filesystem::path& folder,
                                      const std::vector<ContextFileName>& names);

// Replaces the whole file `name` at the top of `folder`, through a new file moved into place. A
// link, a folder or anything but a plain file standing at the name is refused.
FileResult<void> write_instruction_file(const std::filesystem::path& folder, std::string_view name,
                                        std::string_view content);

// Makes the file with `content` unless something is there already; false when it was there.
FileResult<bool> create_instruction_file(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view content);

// `text` with the unified instructions as one marked block at its head, replacing an earlier
// block; empty instructions leave no block.
std::string with_unified_block(std::string_view text, std::string_view unified);

inline constexpr std::string_view unified_block_start = "<!-- kestrune:unified-instructions:start -->";
inline constexpr std::string_view unified_block_end = "<!-- kestrune:unified-instructions:end -->";

}  // namespace kestrune::sidecar
