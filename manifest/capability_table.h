// Which of the window shell's own facility commands a page may call, by the label of its window and
// its page's origin. Host commands are not in the table. Built once at start-up, then only read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "manifest/url_pattern.h"

namespace kestrune::manifest {

struct PageContext {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::optional<UrlPattern> page_pattern;  // remote only
};

struct CommandGrant {
  std::vector<std::string> window_labels;   // glob patterns
  std::vector<std::string> webview_labels;  // glob patterns
  PageContext page_context;
};

// The page that makes a call: `local` for the host's own embedded pages, else its URL or origin.
struct CallingPage {
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;
  std::string_view url;
};

struct CapabilityTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> grants_by_command;
  bool check_host_commands = false;

  // The grants that let the page call the command; nothing when the call must be refused.
  std::optional<std::vector<const CommandGrant*>> resolve_access(std::string_view command,
                                                                 const CallingPage& page) const;
};

// The answer to a refused call.
std::string access_refusal(std::string_view command);

// The shell's catalogue of one facility: "<facility>:default" allows the default set,
// "<facility>:allow-<command>" one command of either list.
struct FacilityPermissions {
  std::string_view facility;
  std::vector<std::string_view> default_set;
  std::vector<std::string_view> outside_default;
};

// A grant set: the windows, the page contexts (the text "local", or a URL pattern) and the
// permissions whose commands it grants.
struct GrantSet {
  std::string_view name;
  std::vector<std::string> windows;
  std::vector<std::string> page_contexts;
  std::vector<std::string_view> permissions;
};

inline constexpr std::string_view local_page_context = "local";

// Each command of a set gets one grant per page context of the set, in set order; fails on a
// permission the catalogue does not know or a pattern that does not compile.
Result<CapabilityTable> compile_capability_table(const std::vector<FacilityPermissions>& catalogue,
                                                 const std::vector<GrantSet>& sets);

}  // namespace kestrune::manifest
